import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function Toolbox({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="厨具工具箱" />;
}
