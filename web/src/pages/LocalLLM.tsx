import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function LocalLLM({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="本地大模型" />;
}
