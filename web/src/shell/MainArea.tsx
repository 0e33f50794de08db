// The main area: the page of the active view. The workspace, the terminal
// page and opened tool views stay mounted and are only hidden, so their chats
// and terminal sessions survive a change of view; the other pages render in a
// scrolling column under the status banner.
import { Suspense, type ReactNode } from "react";
import { useI18n } from "../i18n";
import * as Pages from "./lazyPages";
import { SetupView, type SetupViewProps } from "./SetupView";
import { ToolsHome, type ToolsHomeProps } from "./ToolsHome";
import type { DeviceKey, ExpertRecord, PageProps, ToolRecord } from "./types";
import { FEEDS, FULL_HEIGHT_VIEWS, TOOL_APPS, isToolView, resolveView } from "./views";
import { WorkspaceView } from "./WorkspaceView";

/** The page callbacks, and what the tools home and the setup view are handed. */
type PassedProps = Omit<PageProps, "viewId"> &
  Omit<ToolsHomeProps, keyof PageProps> &
  Omit<SetupViewProps, keyof PageProps>;

export interface MainAreaProps extends PassedProps {
  /** The active view id; an id the area does not know shows the setup view. */
  view: string;
  pendingExpert: ExpertRecord | null;
  terminalMounted: boolean;
  visitedToolViews: ReadonlySet<string>;
  pendingTerminalCommand: string | null;
  /** The status banner for the active view, shown above scrolling pages. */
  banner?: ReactNode;

  /** Starts an installed tool entry (the root's launcher), where a page offers it. */
  onLaunch?: (tool: ToolRecord) => void;

  /** Keeps the device key a page loaded, so the shell's top-up uses it too. */
  onDeviceKeyChange?: (key: DeviceKey) => void;

  /** Opens the provider editor at a provider (by id), or at its list without one. */
  onManageProviders?: (providerId?: string) => void;
  /** Changes whenever the provider list was edited, so that provider panels read it again. */
  providersRevision?: number;

  /** Asks the root to read the key's balance again (visible outcome). */
  onRefreshBalance?: () => void;
  balanceRefreshing?: boolean;

  onPickExpert: (expert: ExpertRecord) => void;
  onExpertTaken: () => void;
  onTerminalCommandTaken: () => void;
}

/** Shown in place of a page while its bundle loads. */
export function PageSpinner() {
  const { t } = useI18n();
  return (
    <div className="shell-loading" role="progressbar" aria-label={t("加载中…")}>
      <span className="spinner" />
    </div>
  );
}

function Layer({ active, children }: { active: boolean; children: ReactNode }) {
  return (
    <div className="shell-layer" style={active ? undefined : { display: "none" }} aria-hidden={!active}>
      {children}
    </div>
  );
}

export function MainArea(props: MainAreaProps) {
  const view = resolveView(props.view);
  const pageProps: PageProps = {
    viewId: view,
    onToast: props.onToast,
    onGoto: props.onGoto,
    onRecharge: props.onRecharge,
  };
  const terminalShown = props.terminalMounted || view === "terminal";
  const toolApps = TOOL_APPS.filter((app) => props.visitedToolViews.has(app.id) || view === app.id);
  const stacked = view === "chat" || view === "terminal" || view === "workbench" || isToolView(view);

  return (
    <main className="shell-main" data-active-view={view}>
      <Layer active={view === "chat"}>
        <WorkspaceView
          active={view === "chat"}
          pendingExpert={props.pendingExpert}
          onExpertTaken={props.onExpertTaken}
          onToast={props.onToast}
          onGoto={props.onGoto}
        />
      </Layer>

      {terminalShown ? (
        <Layer active={view === "terminal"}>
          <Suspense fallback={<PageSpinner />}>
            <Pages.TerminalPage
              active={view === "terminal"}
              pendingCmd={props.pendingTerminalCommand}
              onConsumedCmd={props.onTerminalCommandTaken}
            />
          </Suspense>
        </Layer>
      ) : null}

      {toolApps.map((app) => (
        <Layer key={app.id} active={view === app.id}>
          <Suspense fallback={<PageSpinner />}>
            <Pages.ToolAppView
              appId={app.id}
              name={app.name}
              active={view === app.id}
              deviceKey={props.deviceKey}
              onToast={props.onToast}
              onGoManage={() => props.onGoto("manage")}
              onManageProviders={props.onManageProviders}
              providersRevision={props.providersRevision}
              onRefreshDriver={() => void props.onRefreshTools()}
            />
          </Suspense>
        </Layer>
      ))}

      {view === "workbench" ? (
        <Layer active>
          <Suspense fallback={<PageSpinner />}>
            <Pages.Quillbench
              openedDir={props.env?.opened_dir ?? null}
              homeDir={props.env?.home_dir ?? null}
              onToast={props.onToast}
              onGoManage={() => props.onGoto("manage")}
            />
          </Suspense>
        </Layer>
      ) : null}

      {stacked ? null : (
        <div className="shell-scroll">
          <div className={FULL_HEIGHT_VIEWS.includes(view) ? "shell-full" : "shell-column"}>
            {props.banner}
            {/* A fresh boundary per view: a page still loading never keeps the previous one on screen. */}
            <Suspense key={view} fallback={<PageSpinner />}>
              {scrollingPage(view, pageProps, props)}
            </Suspense>
          </div>
        </div>
      )}
    </main>
  );
}

function scrollingPage(view: string, page: PageProps, props: MainAreaProps): ReactNode {
  switch (view) {
    case "myai":
      return (
        <ToolsHome
          {...page}
          env={props.env}
          tools={props.tools}
          openclawInstalled={props.openclawInstalled}
          driver={props.driver}
          deviceKey={props.deviceKey}
          setupState={props.setupState}
          onStartSetup={props.onStartSetup}
          onOpenDriverDialog={props.onOpenDriverDialog}
          homeFlows={props.homeFlows}
        />
      );
    case "create":
      return <Pages.Create {...page} deviceKey={props.deviceKey} />;
    case "draw":
      return <Pages.Draw {...page} deviceKey={props.deviceKey} />;
    case "video":
      return <Pages.Video {...page} deviceKey={props.deviceKey} />;
    case "qrmerge":
      return <Pages.QrMerge {...page} deviceKey={props.deviceKey} />;
    case "clipora":
      return <Pages.Clipora {...page} />;
    case "manage":
      return (
        <Pages.Manager
          {...page}
          onGoCodex={() => props.onGoto("codex")}
          onGoAdvanced={() => props.onGoto("advanced")}
          onDeviceKeyChange={props.onDeviceKeyChange}
        />
      );
    case "identity":
      return <Pages.Identity {...page} />;
    case "zeplon":
      return (
        <Pages.Guide
          {...page}
          deviceKey={props.deviceKey}
          onRefreshBalance={props.onRefreshBalance}
          balanceRefreshing={props.balanceRefreshing}
          onApplyZeplon={props.onOpenDriverDialog}
          onUseOwnKey={() => props.onGoto("manage")}
        />
      );
    case "skills":
    case "skillpack":
      return (
        <div className="col" style={{ gap: 24 }}>
          <Pages.SkillPack {...page} deviceKey={props.deviceKey} />
          <hr className="divider" />
          <Pages.Skills onGoMyAI={() => props.onGoto("myai")} />
        </div>
      );
    case "experts":
      return <Pages.Experts {...page} onPickExpert={props.onPickExpert} />;
    case "meter":
      return <Pages.Meter {...page} />;
    case "airuntime":
      return <Pages.AiRuntime {...page} onGoSetup={() => props.onGoto("setup")} />;
    case "rtk":
      return <Pages.TokenSqueezer {...page} />;
    case "backup":
      return <Pages.Backup {...page} />;
    case "advanced":
      return <Pages.Advanced {...page} deviceKey={props.deviceKey} />;
    case "nightshift":
      return <Pages.NightShift {...page} />;
    case "miniapps":
      return <Pages.MiniApps {...page} />;
    case "codex":
      return (
        <Pages.CodexZone
          {...page}
          tools={props.tools}
          driver={props.driver}
          onLaunch={props.onLaunch}
          onGoManage={() => props.onGoto("manage")}
          onDriverChanged={() => void props.onRefreshTools()}
        />
      );
    case "geo":
      return <Pages.Geo {...page} />;
    case "localllm":
      return <Pages.LocalLLM {...page} />;
    case "toolbox":
      return <Pages.Toolbox {...page} />;
    case "feedback":
      return <Pages.Feedback {...page} />;
    case "connectors":
      return <Pages.Connectors {...page} />;
    case "whatsnew":
    case "academy": {
      const feed = FEEDS[view]!;
      return <Pages.Feed viewId={view} slug={feed.slug} title={feed.title} subtitle={feed.subtitle} />;
    }
    default:
      return (
        <SetupView
          {...page}
          viewId="setup"
          tools={props.tools}
          driver={props.driver}
          deviceKey={props.deviceKey}
          setupRun={props.setupRun}
          onStartSetup={props.onStartSetup}
          onRefreshTools={props.onRefreshTools}
          homeFlows={props.homeFlows}
        />
      );
  }
}
