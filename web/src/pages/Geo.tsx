import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function Geo({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="网站GEO体检" />;
}
