import { PageFrame } from "../shell/PageFrame";
import type { ExpertRecord, PageProps } from "../shell/types";

export interface ExpertsProps extends PageProps {
  /** Hands a chosen expert back to the root, which opens it where it works. */
  onPickExpert: (expert: ExpertRecord) => void;
}

export default function Experts({ viewId }: ExpertsProps) {
  return <PageFrame page={viewId} title="AI 专家" />;
}
