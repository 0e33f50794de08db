// The setup view: where a new user installs the AI tools and connects a
// provider. Every new setup run restarts the assistant from the beginning.
import { PageFrame } from "./PageFrame";
import type { DeviceKey, DriverStatus, PageProps, SetupRun, ToolRecord } from "./types";

export interface SetupViewProps extends PageProps {
  /** The visible tools, for the tool market. */
  tools: ToolRecord[];
  driver: DriverStatus | null;
  deviceKey: DeviceKey | null;
  /** The requested assistant run, or null while none was asked for. */
  setupRun: SetupRun | null;
  /** Starts a new run; `preselect` is a tool id, "all" or null. */
  onStartSetup: (preselect: string | null) => void;
  /** The tools refresh; resolves with the unfiltered tool list. */
  onRefreshTools: () => Promise<unknown>;
}

export function SetupView({ viewId }: SetupViewProps) {
  return <PageFrame page={viewId} title="AI 装机 · 软件免费，用 AI 才充值" />;
}
