// The setup view: where a new user installs the AI tools and connects a
// provider. Every new setup run restarts the assistant from the beginning.
import { lazy, Suspense } from "react";
import { openUrl } from "../bridge";
import { useI18n } from "../i18n";
import { HeroCard, type HeroDriver, type HeroKey } from "../pages/setup/HeroCard";
import { ToolMarket, type MarketTool } from "../pages/setup/ToolMarket";
import "../pages/setup/setup.css";
import type { HomeFlows } from "./ToolsHome";
import type { DeviceKey, DriverStatus, PageProps, SetupRun, ToolRecord } from "./types";

// The assistant is only needed once a run is asked for.
const SetupAssistant = lazy(() => import("../pages/setup/SetupAssistant"));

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
  /** The root's tool flows (open, launch, import) behind the market's buttons. */
  homeFlows?: Pick<HomeFlows, "onOpen" | "onLaunch" | "onImportZeplon">;
}

export function SetupView(props: SetupViewProps) {
  const { viewId, tools, setupRun, onStartSetup, onRefreshTools, onToast, onGoto } = props;
  const { t } = useI18n();

  // Without the root's flows, opening still works in its plain form: a download page or a setup run.
  const flows = props.homeFlows;
  const open =
    flows?.onOpen ??
    ((tool: ToolRecord) => {
      const entry = tool as MarketTool;
      if (entry.action === "url" && entry.target) {
        void openUrl(entry.target).catch(() => onToast(t("打开链接失败")));
        return;
      }
      onStartSetup(tool.id);
    });
  const launch = flows?.onLaunch ?? (() => {});
  const importZeplon = flows?.onImportZeplon ?? (() => {});

  return (
    <div data-page={viewId} className="col setup-view">
      <HeroCard
        driver={props.driver as HeroDriver | null}
        deviceKey={props.deviceKey as HeroKey | null}
        onRecharge={props.onRecharge}
        onStartSetup={onStartSetup}
      />
      {setupRun ? (
        <Suspense
          fallback={
            <div className="card setup-assistant-loading" role="progressbar" aria-label={t("加载中…")}>
              <span className="spinner" />
            </div>
          }
        >
          <SetupAssistant
            key={setupRun.runId}
            preselect={setupRun.preselect}
            onFinished={() => void onRefreshTools().catch(() => {})}
            onGoWorkspace={() => onGoto("chat")}
          />
        </Suspense>
      ) : null}
      <ToolMarket tools={tools as MarketTool[]} onOpen={open} onLaunch={launch} onImportZeplon={importZeplon} />
    </div>
  );
}
