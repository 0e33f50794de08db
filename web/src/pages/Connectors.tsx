import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function Connectors({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="AI 连接器" />;
}
