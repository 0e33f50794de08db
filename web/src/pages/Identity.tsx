import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function Identity({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="我的 Kavio" />;
}
