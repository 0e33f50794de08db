// Where the root's dialogs and overlays mount: the ClawX install progress,
// the provider editor, the "要配哪些？" dialog and the change log. Each shows
// while its slot in the root is set.
import type { UpdateInfo } from "./types";

export interface FlowDialogsProps {
  updateInfo: UpdateInfo | null;
  progressText: string | null;
  providerEditor: { editId: string | null } | null;
  driverDialogOpen: boolean;
  changelogOpen: boolean;
  onCloseProviderEditor: () => void;
  onCloseDriverDialog: () => void;
  onCloseChangelog: () => void;
}

export function FlowDialogs(_props: FlowDialogsProps) {
  return null;
}
