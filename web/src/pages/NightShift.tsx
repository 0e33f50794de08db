import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function NightShift({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="夜班助手" />;
}
