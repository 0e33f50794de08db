import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function MiniApps({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="小程序 · Dockapp" />;
}
