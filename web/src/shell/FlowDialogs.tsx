// Where the root's dialogs mount: the ClawX network hint, the provider editor, the "要配哪些？" dialog and the
// change log. Each shows while its slot in the root is set; the dialogs load
// their code the first time they open.
import { Download } from "lucide-react";
import { lazy, Suspense } from "react";
import type { FullDriverStatus } from "./dialogs/DriverDialog";
import "./dialogs/dialogs.css";
import { progressPercent } from "./flows/rules";
import type { FullUpdateInfo } from "./startupFlows";
import type { DriverStatus, UpdateInfo } from "./types";
import { APP_VERSION } from "./version";

const DriverDialog = lazy(() => import("./dialogs/DriverDialog"));
const ProviderEditor = lazy(() => import("./dialogs/ProviderEditor"));
const Changelog = lazy(() => import("./dialogs/Changelog"));
const ClawxNetHint = lazy(() => import("./dialogs/ClawxNetHint"));

export interface FlowDialogsProps {
  updateInfo: UpdateInfo | null;
  providerEditor: { editId: string | null } | null;
  driverDialogOpen: boolean;
  changelogOpen: boolean;
  onCloseProviderEditor: () => void;
  onCloseDriverDialog: () => void;
  onCloseChangelog: () => void;
  /** The driver status the "要配哪些？" rows are read from. */
  driver?: DriverStatus | null;
  /** Writes the cloud provider into the ticked tools (the dialog is closed first). */
  onApplyZeplon?: (targets: string[]) => void;
  onToast?: (text: string) => void;
  onRefreshTools?: () => Promise<unknown>;
  /** The ClawX network hint, while it is shown. */
  clawxHint?: { onConfirm: () => void; onCancel: () => void } | null;
}

/** The ClawX install progress, shown in the notice band at the bottom centre (NoticeBand). */
export function ProgressOverlay({ text }: { text: string }) {
  const width = progressPercent(text);
  return (
    <div className="card pop flow-progress animate-fade-in" role="progressbar" aria-valuenow={width} data-progress-overlay>
      <div className="row" style={{ gap: 8 }}>
        <Download size={14} className="text-accent" />
        <span className="text-sm text-ink-1 grow flow-progress-text">{text}</span>
      </div>
      <div className="flow-bar">
        <div className="flow-bar-fill" style={{ width: `${width}%` }} />
      </div>
    </div>
  );
}

export function FlowDialogs(props: FlowDialogsProps) {
  const toast = props.onToast ?? (() => {});
  const refresh = props.onRefreshTools ?? (() => Promise.resolve());
  return (
    <Suspense fallback={null}>
      {props.driverDialogOpen ? (
        <DriverDialog
          driver={(props.driver ?? null) as FullDriverStatus | null}
          onClose={props.onCloseDriverDialog}
          onApply={(targets) => {
            props.onCloseDriverDialog();
            props.onApplyZeplon?.(targets);
          }}
        />
      ) : null}
      {props.providerEditor ? (
        <ProviderEditor
          editId={props.providerEditor.editId}
          onClose={props.onCloseProviderEditor}
          onToast={toast}
          onRefreshTools={refresh}
        />
      ) : null}
      {props.changelogOpen ? (
        <Changelog
          updateInfo={props.updateInfo as FullUpdateInfo | null}
          version={APP_VERSION}
          onClose={props.onCloseChangelog}
        />
      ) : null}
      {props.clawxHint ? <ClawxNetHint onConfirm={props.clawxHint.onConfirm} onCancel={props.clawxHint.onCancel} /> : null}
    </Suspense>
  );
}
