// The agent workspace ("chat"): part of the main bundle, mounted for the whole
// page life and only hidden when another view is shown.
import { WorkspaceView as Workspace } from "../workspace/WorkspaceView";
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

export function WorkspaceView(props: WorkspaceViewProps) {
  return (
    <div className="shell-full">
      <Workspace
        pendingExpert={props.pendingExpert}
        onExpertTaken={props.onExpertTaken}
        onToast={props.onToast}
        onInstallClaude={() => props.onGoto("myai")}
      />
    </div>
  );
}
