import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function TokenSqueezer({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="Token 压缩机" />;
}
