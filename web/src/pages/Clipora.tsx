import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function Clipora({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="Clipora" />;
}
