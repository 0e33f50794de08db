import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function QrMerge({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="AI 海报二维码" />;
}
