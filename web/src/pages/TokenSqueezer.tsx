// The token squeezer: installs, switches, repairs and removes the open-source
// command-output compressor RTK hooked into Claude Code, shows the savings RTK
// itself records, runs a live before/after demonstration and explains how the
// compression works.
import { useCallback, useEffect, useRef, useState } from "react";
import { Zap } from "lucide-react";
import { cmd } from "../bridge";
import { useI18n } from "../i18n";
import { useEventLine } from "../lib/useEventLine";
import { joinClasses } from "../lib/ui";
import { errorText } from "../shell/events";
import { useLocalStore } from "../store";
import { DemoCases, Explanation, SavingsCard, TopCommands } from "./rtk/RtkCards";
import { bareVersion, normaliseStatus, type DemoCase, type DemoReply, type RtkStatus } from "./rtk/model";
import "./rtk/rtk.css";

export interface TokenSqueezerProps {
  viewId?: string;
  onToast: (text: string) => void;
}

type Busy = null | "install" | "toggle" | "demo" | "uninstall";

const SCENES: ReadonlyArray<readonly [string, string]> = [
  ["测试输出（大量通过的用例）", "60~90%"],
  ["构建日志（重复编译行）", "60~90%"],
  ["git 状态 / 分支列表", "40~90%"],
  ["grep / 读文件（本来就短）", "20~25%"],
];

export default function TokenSqueezer({ viewId = "rtk", onToast }: TokenSqueezerProps) {
  const { t } = useI18n();
  const [status, setStatus] = useState<RtkStatus | null>(null);
  // Read at once by the handlers, so a second click finds the first action busy.
  const [{ busy }, busyStore] = useLocalStore<{ busy: Busy }>(() => ({ busy: null }));
  const [progress, setProgress] = useState<string | null>(null);
  const [cases, setCases] = useState<DemoCase[] | null>(null);
  const alive = useRef(true);
  const toast = useRef(onToast);
  toast.current = onToast;

  useEventLine("kavio:rtk_progress", (line) => setProgress(line));

  const setBusy = (next: Busy) => busyStore.set({ busy: next });

  const load = useCallback(async () => {
    try {
      const raw = await cmd.rtk_status<unknown>();
      if (alive.current) setStatus(normaliseStatus(raw));
    } catch (e) {
      if (alive.current) toast.current(errorText(e));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  /** One action at a time: busy while it runs, then the status again. */
  const act = async (kind: Exclude<Busy, null>, work: () => Promise<void>, failure: string) => {
    if (busyStore.get().busy !== null) return;
    setBusy(kind);
    try {
      await work();
    } catch (e) {
      onToast(t(failure, { err: errorText(e) }));
    } finally {
      setBusy(null);
      if (alive.current) setProgress(null);
    }
  };

  const install = () =>
    act(
      "install",
      async () => {
        setProgress(null);
        const reply = await cmd.rtk_install<string>();
        onToast(String(reply ?? ""));
        await load();
      },
      "安装失败：{err}",
    );

  const toggle = () => {
    if (!status) return;
    return act(
      "toggle",
      async () => {
        const reply = await cmd.rtk_set_enabled<string>({ enabled: !status.enabled });
        onToast(t("{reply}（重启 Claude Code 后生效）", { reply: String(reply ?? "") }));
        await load();
      },
      "切换失败：{err}",
    );
  };

  const repair = () =>
    act(
      "toggle",
      async () => {
        await cmd.rtk_set_enabled({ enabled: true });
        await load();
        onToast(t("已重新挂好。重启 Claude Code 后生效"));
      },
      "修复失败：{err}",
    );

  const demo = () => {
    if (cases !== null) {
      setCases(null);
      return;
    }
    return act(
      "demo",
      async () => {
        const reply = await cmd.rtk_demo<DemoReply>();
        if (!reply || reply.ready !== true) {
          onToast(reply?.blockers?.[0] || t("演示跑不起来"));
          return;
        }
        if (alive.current) setCases(Array.isArray(reply.cases) ? reply.cases : []);
      },
      "演示失败：{err}",
    );
  };

  const uninstall = () =>
    act(
      "uninstall",
      async () => {
        const reply = await cmd.rtk_uninstall<string>();
        onToast(String(reply ?? ""));
        if (alive.current) setCases(null);
        await load();
      },
      "卸载失败：{err}",
    );

  const idle = status !== null && status.enabled && !status.ready;

  return (
    <section data-page={viewId} className="col" style={{ gap: 16 }}>
      <header className="row rtk-head">
        <Zap size={22} className="text-accent" />
        <div className="grow">
          <h1 className="shell-page-title">{t("Token 压缩机")}</h1>
          <p className="shell-page-subtitle">{t("AI 编程时把啰嗦的命令输出压扁，省 token 不降智 · 基于开源 RTK")}</p>
        </div>
        {status?.installed ? (
          <span
            className={joinClasses("badge", status.ready ? "badge-success" : idle ? "badge-warning" : "badge-neutral")}
            data-testid="rtk-badge"
          >
            {t(status.ready ? "正在省" : idle ? "开着但没生效" : "未开启")}
          </span>
        ) : null}
      </header>

      {status === null ? (
        <div className="shell-loading" role="progressbar">
          <span className="spinner" />
        </div>
      ) : !status.installed ? (
        <>
          <div className="card col rtk-block" data-testid="rtk-not-installed">
            <p className="text-sm text-ink-1 rtk-p">
              {t(
                "你的 AI 编程时会反复跑 git / 测试 / 构建等命令，那些啰嗦的输出被一遍遍喂给大模型，白烧 token。开启后由 RTK 把这些输出压扁再喂——报错、失败、diff 一个不丢。",
              )}
            </p>
            <div className="col rtk-scenes">
              <span className="text-sm font-bold text-ink-1">{t("按真实记录分场景（不是一个笼统的平均值）")}</span>
              {SCENES.map(([label, range]) => (
                <div key={label} className="row text-sm">
                  <span className="grow text-ink-2">{t(label)}</span>
                  <span className="font-bold text-success">{range}</span>
                </div>
              ))}
              <span className="text-xs text-ink-3">
                {t("日常混着用，综合下来通常是 20~35%。开着不亏——已经很紧凑的输出它不硬压。")}
              </span>
            </div>
            <button
              type="button"
              className="btn btn-primary rtk-install"
              disabled={busy !== null}
              onClick={() => void install()}
            >
              {busy === "install" ? (
                <>
                  <span className="spinner" />
                  <span data-testid="rtk-progress">{progress ?? t("安装中…")}</span>
                </>
              ) : (
                t("安装 Token 压缩机（约 4MB）")
              )}
            </button>
          </div>
          <Explanation />
        </>
      ) : (
        <>
          <div className={joinClasses("card row rtk-block rtk-status", idle && "rtk-idle")} data-testid="rtk-status">
            <div className="col grow">
              <span className="font-bold text-ink-0">
                {t(
                  status.ready
                    ? "已开启 · 正在为 Claude Code 省 token"
                    : idle
                      ? "开关是开的，但这台机器上其实没在省"
                      : "已安装，未开启",
                )}
              </span>
              <span className="text-xs text-ink-2">
                {t(
                  idle
                    ? "点「一键修复」重新挂一次；修好后重启 Claude Code 才生效"
                    : status.enabled
                      ? "Claude Code 跑命令时自动压缩输出 · 只砍噪音，报错/diff 全留 · 改动配置后需重启 Claude Code 生效"
                      : "点右侧开关开启（会往 ~/.claude 加一条 hook，卸载可完全清除）",
                )}
              </span>
              {idle ? (
                <>
                  {status.blockers.map((b, i) => (
                    <span key={i} className="text-xs text-warning" data-testid="rtk-blocker">
                      {"· " + b}
                    </span>
                  ))}
                  <button type="button" className="btn btn-sm rtk-repair" disabled={busy !== null} onClick={() => void repair()}>
                    {t("一键修复")}
                  </button>
                </>
              ) : null}
            </div>
            <button
              type="button"
              className={joinClasses("btn", !status.enabled && "btn-primary")}
              data-action-id="runtime.rtk.set_enabled"
              title={t(status.enabled ? "点击关闭" : "点击开启")}
              disabled={busy !== null}
              onClick={() => void toggle()}
            >
              {busy === "toggle" ? t("处理中…") : t(status.enabled ? "关闭" : "开启压缩机")}
            </button>
          </div>

          <SavingsCard status={status} onToast={onToast} />

          {status.top_commands.length > 0 ? <TopCommands status={status} /> : null}

          <div className="card col rtk-block" data-testid="rtk-demo">
            <div className="row">
              <div className="col grow">
                <h2 className="rtk-h">{t("当场看它怎么省的")}</h2>
                <span className="text-xs text-ink-3">
                  {t("拿两段真实形态的日志，现场跑一遍真的 rtk，压缩前后并排给你看：砍了什么、留了什么，一眼可见。")}
                </span>
              </div>
              <button
                type="button"
                className="btn btn-sm"
                disabled={busy !== null && busy !== "demo"}
                onClick={() => void demo()}
              >
                {busy === "demo" ? t("跑着…") : cases !== null ? t("收起") : t("现场跑一次")}
              </button>
            </div>
            {cases !== null ? (
              <DemoCases cases={cases} />
            ) : null}
          </div>

          <Explanation />

          <div className="row rtk-bottom">
            <button
              type="button"
              className="btn btn-sm btn-danger"
              data-action-id="runtime.rtk.uninstall"
              disabled={busy !== null}
              onClick={() => void uninstall()}
            >
              {t("卸载（清除 rtk + hook）")}
            </button>
            <span className="text-xs text-ink-4" data-testid="rtk-version">
              {"rtk " + bareVersion(status.version)}
            </span>
          </div>
        </>
      )}
    </section>
  );
}

