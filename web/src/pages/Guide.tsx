import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function Guide({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="zeplon云 · 充值" />;
}
