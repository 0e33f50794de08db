import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function CodexZone({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="Codex 桌面版工作站" />;
}
