// The update flow of the root: the greeting after an upgrade, the in-place
// upgrade and the reinstall with the full installer, with their progress.
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd, listen, openUrl } from "../../bridge";
import { useI18n } from "../../i18n";
import { useLocalStore } from "../../store";
import { errorText } from "../events";
import type { FullUpdateInfo } from "../startupFlows";
import { takeUpdateFlag } from "./rules";
import type { AppEnv, UpdateInfo } from "../types";
import { APP_VERSION } from "../version";

/** The product's download page, the last address a failed reinstall opens. */
export const DOWNLOAD_PAGE_URL = "https://www.zeplon.cn/kavio/";

export const UPDATE_PROGRESS_EVENT = "kavio:update_progress";

interface ProgressPayload {
  phase?: string;
  percent?: number;
}

export interface UpdateFlowOptions {
  env: AppEnv | null;
  updateInfo: UpdateInfo | null;
  setUpdateInfo: (info: UpdateInfo) => void;
  onToast: (text: string) => void;
  openChangelog: () => void;
}

export interface UpdateFlow {
  updating: boolean;
  /** The known percentage of the running attempt, else null. */
  percent: number | null;
  /** The in-place upgrade. */
  upgrade: () => void;
  /** The reinstall with the full installer. */
  reinstall: () => void;
}

/** Subscribes to the progress of one attempt; resolves to its unsubscribe. */
function followProgress(onProgress: (p: ProgressPayload) => void): Promise<() => void> {
  return listen<ProgressPayload>(UPDATE_PROGRESS_EVENT, (e) => {
    const payload = e.payload;
    if (payload && typeof payload === "object") onProgress(payload);
  }).catch(() => () => {});
}

export function useUpdateFlow({ env, updateInfo, setUpdateInfo, onToast, openChangelog }: UpdateFlowOptions): UpdateFlow {
  const { t } = useI18n();
  // Read at once by both update paths, so a second start finds the first running.
  const [{ updating }, updatingStore] = useLocalStore(() => ({ updating: false }));
  const [percent, setPercent] = useState<number | null>(null);
  const flagTaken = useRef(false);
  const [changelogDue, setChangelogDue] = useState(false);

  // The greeting: the flag is true only once, so it is asked for once per page life.
  useEffect(() => {
    if (flagTaken.current) return;
    flagTaken.current = true;
    void takeUpdateFlag().then((upgraded) => {
      if (!upgraded) return;
      onToast(t("已升级到最新版 v{v} ✓", { v: APP_VERSION }));
      setChangelogDue(true);
    });
  }, [onToast, t]);

  useEffect(() => {
    if (changelogDue && updateInfo) {
      setChangelogDue(false);
      openChangelog();
    }
  }, [changelogDue, updateInfo, openChangelog]);

  const info = updateInfo as FullUpdateInfo | null;

  const upgrade = useCallback(async () => {
    if (updatingStore.get().updating) return;
    if (!info) {
      onToast(t("还没拿到服务器版本信息（可能网络不通），请稍等几秒再试"));
      return;
    }
    const platform = env?.platform;
    if (platform && platform !== "windows" && platform !== "macos") {
      if (info.download_url) void openUrl(info.download_url).catch(() => {});
      return;
    }
    updatingStore.set({ updating: true });
    setPercent(0);
    onToast(t("正在下载新版…"));
    const unlisten = await followProgress((p) => {
      if (p.phase === "download" && typeof p.percent === "number") setPercent(p.percent);
      else if (p.phase === "swap") setPercent(100);
    });
    try {
      await cmd.self_update();
      unlisten();
      setPercent(100);
      onToast(t("新版已下载完成，正在自动替换并重启 —— 窗口会消失几秒，请稍候，会自动打开新版（无需重新安装）"));
    } catch (e) {
      unlisten();
      updatingStore.set({ updating: false });
      setPercent(null);
      void cmd
        .check_update<FullUpdateInfo>()
        .then((next) => {
          if (next && typeof next === "object") setUpdateInfo(next);
        })
        .catch(() => {});
      onToast(
        t("自动升级未成功：{err} —— 左下角按钮已切换成「下载安装包重装」，点它即可（配置和对话不会丢）。", { err: errorText(e) }),
      );
    }
  }, [env, info, onToast, setUpdateInfo, t]);

  const reinstall = useCallback(async () => {
    if (updatingStore.get().updating) return;
    updatingStore.set({ updating: true });
    setPercent(0);
    onToast(t("正在下载官网安装包…"));
    const unlisten = await followProgress((p) => {
      if (p.phase === "download" && typeof p.percent === "number") setPercent(p.percent);
    });
    try {
      const path = await cmd.reinstall_latest<string>();
      unlisten();
      setPercent(100);
      onToast(
        t(
          "安装包已下载到 {p}，正在打开安装程序 —— Kavio 会先退出，一路「下一步」装完会自动打开新版（配置和对话不会丢）",
          { p: String(path ?? "") },
        ),
      );
    } catch (e) {
      unlisten();
      updatingStore.set({ updating: false });
      setPercent(null);
      onToast(t("安装包下载失败：{err} —— 已为你打开官网下载页，手动下载安装即可", { err: errorText(e) }));
      const address = info?.installer_url || info?.download_url || DOWNLOAD_PAGE_URL;
      void openUrl(address).catch(() => {});
    }
  }, [info, onToast, t]);

  return {
    updating,
    percent,
    upgrade: () => void upgrade(),
    reinstall: () => void reinstall(),
  };
}
