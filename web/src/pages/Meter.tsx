import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function Meter({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="Token 水电表" />;
}
