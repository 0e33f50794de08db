// Records the application root reads from the back end and hands to pages.
// Only the members the root itself reads are declared; pages that need more
// of a record widen it where they read it.
import type { ToastFn } from "../components/Outcome";

/** Reply of `get_env`. */
export interface AppEnv {
  /** "windows", "macos" or another platform name. */
  platform: string;
  home_dir: string | null;
  /** The folder the program was asked to open (context menu), if any. */
  opened_dir: string | null;
}

/** One item of `list_tools`. */
export interface ToolRecord {
  id: string;
  installed: boolean;
  launch_cmd?: string | null;
  launch_app?: string | null;
  hidden?: boolean;
}

/** Reply of `get_driver_status`. */
export interface DriverStatus {
  claude_own_key?: boolean;
  codex_own_key?: boolean;
}

/** Reply of `get_setup_state`. */
export interface SetupState {
  /** "install_tool", "config_driver", "recharge" or "done"; "none" also means nothing to do. */
  next_step: string;
  hint: string;
  clawx_needs_zeplon: boolean;
}

/** Reply of `get_device_key`. */
export interface DeviceKey {
  /** The top-up page for this key. */
  recharge_url: string;
}

/** Reply of `check_update`. */
export interface UpdateInfo {
  has_update: boolean;
}

/** An expert chosen on the experts page. */
export interface ExpertRecord {
  id: string;
  /** "draw" or "video" open that page; anything else opens a chat session. */
  route?: string | null;
}

/** A request to run the setup assistant; a new runId restarts it. */
export interface SetupRun {
  runId: number;
  preselect: string | null;
}

export type Theme = "light" | "dark";

/** What the root hands to every page it shows. */
export interface PageProps {
  /** The view the page is shown for (some pages serve several views). */
  viewId: string;
  /** Shows a message in the toast; a tone says what it reports. */
  onToast: ToastFn;
  onGoto: (view: string) => void;
  /** Opens the top-up page of the device key. */
  onRecharge: () => void;
}
