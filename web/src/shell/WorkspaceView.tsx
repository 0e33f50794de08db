// The agent workspace ("chat"): part of the main bundle, mounted for the whole
// page life and only hidden when another view is shown.
import { PageFrame } from "./PageFrame";
import type { ExpertRecord } from "./types";

export interface WorkspaceViewProps {
  /** Whether the view is shown. */
  active: boolean;
  /** An expert to open a session for; cleared through onExpertTaken. */
  pendingExpert: ExpertRecord | null;
  onExpertTaken: () => void;
  onToast: (text: string) => void;
  onGoto: (view: string) => void;
}

export function WorkspaceView(_props: WorkspaceViewProps) {
  return (
    <div className="shell-full">
      <PageFrame page="chat" title="Kavio-Workspace" />
    </div>
  );
}
