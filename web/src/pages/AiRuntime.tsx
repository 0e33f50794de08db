import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function AiRuntime({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="AI 优化大师" />;
}
