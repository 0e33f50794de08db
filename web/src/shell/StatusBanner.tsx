// The bar above the scrolling pages that tells the user the one next thing to
// do: finish the setup, connect ClawX to the cloud, give the AI image skills,
// or which folder the window was opened for.
import type { ReactNode } from "react";
import { Sentence, useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import type { AppEnv, DriverStatus, SetupState } from "./types";

/** Views that are themselves about setup, money or help: no setup reminders there. */
const VIEWS_WITHOUT_SETUP_STATE: readonly string[] = [
  "whatsnew",
  "academy",
  "localllm",
  "toolbox",
  "rtk",
  "backup",
  "advanced",
  "feedback",
  "zeplon",
  "skills",
  "experts",
  "connectors",
  "identity",
  "create",
  "nightshift",
];

/** Views where the image-skills nudge would be beside the point. */
const VIEWS_WITHOUT_NUDGE: readonly string[] = [
  "skillpack",
  "create",
  "draw",
  "qrmerge",
  "video",
  "geo",
  "whatsnew",
  "academy",
  "localllm",
  "toolbox",
  "rtk",
  "backup",
  "advanced",
];

/** The setup state the banner of a view works from. */
export function bannerSetupState(view: string, state: SetupState | null): SetupState | null {
  if (!state || VIEWS_WITHOUT_SETUP_STATE.includes(view)) return null;
  // The tools home shows the steps itself; only money and ClawX are worth a bar there.
  if (view === "myai") return state.next_step === "recharge" || state.clawx_needs_zeplon ? state : null;
  return state;
}

export function usesOwnKey(driver: DriverStatus | null): boolean {
  return Boolean(driver?.claude_own_key || driver?.codex_own_key);
}

export type BannerKind =
  | { kind: "step"; state: SetupState }
  | { kind: "clawx" }
  | { kind: "nudge" }
  | { kind: "opened"; folder: string }
  | null;

export interface BannerInputs {
  view: string;
  /** The root's setup state, whatever the view. */
  setupState: SetupState | null;
  driver: DriverStatus | null;
  env: AppEnv | null;
  clawxBannerDismissed: boolean;
  aigcNudgeDone: boolean;
}

/** Which bar to show, first match wins. */
export function chooseBanner(input: BannerInputs): BannerKind {
  const state = bannerSetupState(input.view, input.setupState);
  const ownKey = usesOwnKey(input.driver);
  if (
    state &&
    state.next_step !== "done" &&
    state.next_step !== "none" &&
    !(ownKey && state.next_step === "config_driver")
  ) {
    return { kind: "step", state };
  }
  if (state?.clawx_needs_zeplon && !input.clawxBannerDismissed && !ownKey) return { kind: "clawx" };
  if (input.setupState?.next_step === "done" && !input.aigcNudgeDone && !VIEWS_WITHOUT_NUDGE.includes(input.view)) {
    return { kind: "nudge" };
  }
  const folder = input.env?.opened_dir;
  if (folder) return { kind: "opened", folder };
  return null;
}

export interface StatusBannerProps extends BannerInputs {
  /** Goes to the setup view and starts a run without preselection. */
  onStartSetup: () => void;
  onGoto: (view: string) => void;
  /** Opens the top-up page of the device key. */
  onRecharge: () => void;
  /** Dismisses the ClawX bar and opens the "要配哪些？" dialog. */
  onConnectClawx: () => void;
  onDismissClawx: () => void;
  /** Marks the nudge done and goes to the skill pack. */
  onTakeNudge: () => void;
  onDismissNudge: () => void;
}

export function StatusBanner(props: StatusBannerProps) {
  const { t } = useI18n();
  const banner = chooseBanner(props);
  if (!banner) return null;

  switch (banner.kind) {
    case "step": {
      const step = banner.state.next_step;
      const warn = step === "recharge" || step === "config_driver";
      return (
        <div
          role="status"
          data-banner="step"
          className={joinClasses("shell-banner", step === "recharge" && "shell-banner-danger")}
        >
          <span className={joinClasses("dot", warn ? "dot-warn" : "dot-on")} />
          <span className="grow">{t(banner.state.hint)}</span>
          {step === "install_tool" ? (
            <button type="button" className="btn btn-primary btn-sm" onClick={props.onStartSetup}>
              {t("开始装机")}
            </button>
          ) : step === "config_driver" ? (
            <button type="button" className="btn btn-primary btn-sm" onClick={() => props.onGoto("manage")}>
              {t("去配驱动")}
            </button>
          ) : step === "recharge" ? (
            <button
              type="button"
              className="btn btn-danger btn-sm"
              onClick={() => {
                props.onRecharge();
                props.onGoto("manage");
              }}
            >
              {t("立即充值")}
            </button>
          ) : null}
        </div>
      );
    }
    case "clawx":
      return (
        <OfferBanner
          kind="clawx"
          action={t("接入zeplon云")}
          onTake={props.onConnectClawx}
          onDismiss={props.onDismissClawx}
        >
          <Sentence
            text="检测到已装 {app}，还没接入zeplon云驱动 —— 接入后国内直连、用内置 Key，无需自己填"
            vars={{ app: <b>ClawX</b> }}
          />
        </OfferBanner>
      );
    case "nudge":
      return (
        <OfferBanner
          kind="nudge"
          action={t("去装作图能力")}
          onTake={props.onTakeNudge}
          onDismiss={props.onDismissNudge}
        >
          <Sentence
            text="让你的 AI 会「画图 / 做视频」—— 一键把 {skills}装给 Claude / ClawX，装完直接说「帮我画张图」"
            vars={{ skills: <b>{t("AI 作图能力")}</b> }}
          />
        </OfferBanner>
      );
    case "opened":
      return (
        <div role="status" data-banner="opened" className="shell-banner">
          <span className="grow truncate select-text">
            {t("从右键菜单打开：")}
            {banner.folder}
          </span>
        </div>
      );
  }
}

interface OfferBannerProps {
  kind: "clawx" | "nudge";
  /** The text of the button that takes the offer. */
  action: string;
  onTake: () => void;
  onDismiss: () => void;
  children: ReactNode;
}

/** A bar that offers one thing: take it, or say no for good. */
function OfferBanner({ kind, action, onTake, onDismiss, children }: OfferBannerProps) {
  const { t } = useI18n();
  return (
    <div role="status" data-banner={kind} className="shell-banner shell-banner-accent">
      <span className="grow">{children}</span>
      <button type="button" className="btn btn-primary btn-sm" onClick={onTake}>
        {action}
      </button>
      <button type="button" className="btn btn-ghost btn-sm" onClick={onDismiss}>
        {t("不用了")}
      </button>
    </div>
  );
}
