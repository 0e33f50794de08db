import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function Feedback({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="意见反馈" />;
}
