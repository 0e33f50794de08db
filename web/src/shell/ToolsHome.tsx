// The AI tools home ("myai"): what the user has installed and what to do next.
import { PageFrame } from "./PageFrame";
import type { AppEnv, DeviceKey, DriverStatus, PageProps, SetupState, ToolRecord } from "./types";

export interface ToolsHomeProps extends PageProps {
  env: AppEnv | null;
  /** The visible tools. */
  tools: ToolRecord[];
  /** Whether OpenClaw is installed (it may be hidden from the visible list). */
  openclawInstalled: boolean;
  driver: DriverStatus | null;
  deviceKey: DeviceKey | null;
  setupState: SetupState | null;
  onStartSetup: (preselect: string | null) => void;
  /** Opens the dialog that writes the cloud provider into the ticked tools. */
  onOpenDriverDialog: () => void;
}

export function ToolsHome({ viewId }: ToolsHomeProps) {
  return <PageFrame page={viewId} title="首页 · 我的 AI" />;
}
