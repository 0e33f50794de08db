// The AI tools home ("myai"): what the user has installed and what to do next.
// The view's body loads with its own bundle the first time it is shown.
import { lazy, Suspense } from "react";
import { useI18n } from "../i18n";
import type { ToolFlows } from "./flows/useToolFlows";
import type { AppEnv, DeviceKey, DriverStatus, PageProps, SetupState, ToolRecord } from "./types";

/** The root's tool flows the home's buttons call. */
export type HomeFlows = Pick<
  ToolFlows,
  "onOpen" | "onLaunch" | "onUninstall" | "onImportZeplon" | "onPinDesktop" | "onHealthReport"
>;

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
  /** The tool flows; without them the buttons do nothing. */
  homeFlows?: HomeFlows;
}

const MyAiHome = lazy(() => import("../pages/myai/MyAiHome"));

export function ToolsHome(props: ToolsHomeProps) {
  const { t } = useI18n();
  return (
    <section data-page={props.viewId} className="col" style={{ gap: 20 }}>
      <header>
        <h1 className="shell-page-title">{t("首页 · 我的 AI")}</h1>
      </header>
      <Suspense
        fallback={
          <div className="shell-loading" role="progressbar" aria-label={t("加载中…")}>
            <span className="spinner" />
          </div>
        }
      >
        <MyAiHome {...props} />
      </Suspense>
    </section>
  );
}
