import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function Manager({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="AI 设置" />;
}
