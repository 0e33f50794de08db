import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function Advanced({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="进阶 / App 版" />;
}
