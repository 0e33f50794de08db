import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function Backup({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="备份/同步" />;
}
