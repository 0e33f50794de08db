// The cloud key flows of the root: the top-up page with the silent balance
// refreshes that follow it, the visible balance refresh, and writing the
// cloud provider into the tools the user ticked.
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd } from "../../bridge";
import { useI18n } from "../../i18n";
import { UNREAD_BALANCE_TEXT, balanceState } from "../../lib/balance";
import { openRechargePage } from "../../lib/ui";
import { errorText } from "../events";
import { loadSetupState, type FullDeviceKey } from "../startupFlows";
import type { DeviceKey, DriverStatus, SetupState } from "../types";

/** Silent refreshes after the top-up page was opened, in ms after opening. */
export const RECHARGE_REFRESH_DELAYS = [6_000, 18_000, 45_000] as const;
/** How long after opening the top-up page a return to the window refreshes the key. */
export const RECHARGE_FOCUS_WINDOW_MS = 600_000;

export interface CloudFlowOptions {
  deviceKey: DeviceKey | null;
  driver: DriverStatus | null;
  setDeviceKey: (key: DeviceKey | null) => void;
  setSetupState: (state: SetupState) => void;
  onToast: (text: string) => void;
  onRefreshTools: () => Promise<unknown>;
}

export interface CloudFlows {
  /** Opens the top-up page (the key's own address unless one is given) and looks for the payment. */
  recharge: (url?: string | null) => void;
  /** The balance refresh; `visible` toasts its outcome. */
  refreshBalance: (visible: boolean) => Promise<void>;
  balanceRefreshing: boolean;
  /** Writes the cloud provider into the ticked tools (ids "claude", "codex", "clawx", "hermes"). */
  applyZeplon: (targets: string[]) => Promise<void>;
}

interface ApplyReply {
  configured?: string[];
  clawx_needs_restart?: boolean;
}

interface SkillPackReply {
  default_dir?: string;
  installed?: { tool?: string }[];
}

// The toast after connecting to the cloud, by what became of the skill pack,
// without and with the note that ClawX must restart.
const CONNECTED = {
  installed: [
    "已接入zeplon云：{who} 现在国内直连；作图/视频技能包已装进 {tools}",
    "已接入zeplon云：{who} 现在国内直连；作图/视频技能包已装进 {tools}，ClawX 请重启生效",
  ],
  exported: [
    "已接入zeplon云：{who} 现在国内直连；作图/视频技能包已导出到 {dir}",
    "已接入zeplon云：{who} 现在国内直连；作图/视频技能包已导出到 {dir}，ClawX 请重启生效",
  ],
  offered: [
    "已接入zeplon云：{who} 现在国内直连；作图/视频技能包可到「AI 技能包」页一键安装",
    "已接入zeplon云：{who} 现在国内直连；作图/视频技能包可到「AI 技能包」页一键安装，ClawX 请重启生效",
  ],
} as const;

export function useCloudFlows(options: CloudFlowOptions): CloudFlows {
  const { deviceKey, driver, setDeviceKey, setSetupState, onToast, onRefreshTools } = options;
  const { t } = useI18n();
  const [balanceRefreshing, setBalanceRefreshing] = useState(false);
  const openedAt = useRef(0);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const refreshBalance = useCallback(
    async (visible: boolean) => {
      setBalanceRefreshing(true);
      try {
        const key = await cmd.get_device_key<FullDeviceKey>();
        setDeviceKey(key && typeof key === "object" ? key : null);
        void loadSetupState(setSetupState);
        if (visible) {
          // Without the cloud the key comes back with no balance: nothing was read, so nothing is claimed.
          const state = balanceState(key);
          if (state === "charged") onToast(t("已刷新余额：{text}", { text: key?.balance?.text || t("可用") }));
          else if (state === "empty") onToast(t("还没查到充值到账，稍等几秒再刷新"));
          else onToast(t(UNREAD_BALANCE_TEXT));
        }
      } catch (e) {
        if (visible) onToast(t("刷新余额失败：{err}", { err: errorText(e) }));
      } finally {
        setBalanceRefreshing(false);
      }
    },
    [onToast, setDeviceKey, setSetupState, t],
  );

  const refreshRef = useRef(refreshBalance);
  refreshRef.current = refreshBalance;

  const clearTimers = () => {
    for (const timer of timers.current) clearTimeout(timer);
    timers.current = [];
  };

  const rechargeUrl = deviceKey?.recharge_url ?? null;
  const recharge = useCallback(
    (url?: string | null) => {
      openedAt.current = Date.now();
      clearTimers();
      void openRechargePage(url ?? rechargeUrl);
      onToast(t("已打开充值页；付款后回到 Kavio 会自动刷新，也可以点「刷新余额」"));
      timers.current = RECHARGE_REFRESH_DELAYS.map((ms) => setTimeout(() => void refreshRef.current(false), ms));
    },
    [onToast, rechargeUrl, t],
  );

  // Coming back to the window soon after opening the top-up page looks for the payment.
  useEffect(() => {
    const onFocus = () => {
      if (openedAt.current > 0 && Date.now() - openedAt.current <= RECHARGE_FOCUS_WINDOW_MS) {
        void refreshRef.current(false);
      }
    };
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      clearTimers();
    };
  }, []);

  // The setup state follows every change of the driver status; its first arrival is
  // covered by the start-up load.
  const driverText = driver === null ? null : JSON.stringify(driver);
  const lastDriverText = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    const previous = lastDriverText.current;
    lastDriverText.current = driverText;
    if (previous === undefined || previous === null || previous === driverText) return;
    void loadSetupState(setSetupState);
  }, [driverText, setSetupState]);

  const applyZeplon = useCallback(
    async (targets: string[]) => {
      let reply: ApplyReply | null;
      try {
        reply = await cmd.apply_zeplon_everywhere<ApplyReply>({ providerId: "zeplon", apiKey: null, model: null, targets });
      } catch (e) {
        onToast(t("接入失败：{err}", { err: errorText(e) }));
        return;
      }
      let pack: keyof typeof CONNECTED = "offered";
      let tools = "";
      let dir = "";
      try {
        const packReply = await cmd.install_skill_pack<SkillPackReply>();
        const installed = (packReply?.installed ?? []).map((item) => item?.tool).filter((x): x is string => Boolean(x));
        pack = installed.length > 0 ? "installed" : "exported";
        tools = installed.join(" / ");
        dir = packReply?.default_dir ?? "";
      } catch {
        // The pack can still be installed from its own page; the toast says so.
      }
      const configured = Array.isArray(reply?.configured) ? reply.configured : [];
      const who = configured.length > 0 ? configured.join(" / ") : t("AI 工具");
      onToast(t(CONNECTED[pack][reply?.clawx_needs_restart ? 1 : 0], { who, tools, dir }));
      void onRefreshTools();
    },
    [onRefreshTools, onToast, t],
  );

  return { recharge, refreshBalance, balanceRefreshing, applyZeplon };
}
