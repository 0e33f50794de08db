// "AI Connectors": MCP servers switched on and off for one AI tool at a time
// (Claude Code, Codex, OpenClaw) through the tools' own MCP commands.
import { Folder, Plug, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd, dialogOpen } from "../bridge";
import { useI18n, type TextVars } from "../i18n";
import { PageHeader } from "../shell/PageHeader";
import { joinClasses } from "../lib/ui";
import { errorText } from "../shell/events";
import { useLocalStore } from "../store";
import type { PageProps } from "../shell/types";
import {
  DEFAULT_TOOLS,
  DEFAULT_TOOL_ID,
  attachedElsewhere,
  enabledIn,
  normalizeReply,
  pickTool,
  type ConnectorRow,
  type ConnectorsReply,
} from "./connectors/model";
import "./connectors/connectors.css";

export interface ConnectorsProps extends PageProps {
  /** Opens the AI tools home; without it the page goes to the "myai" view. */
  onGoMyAI?: () => void;
}

export default function Connectors({ viewId, onToast, onGoto, onGoMyAI }: ConnectorsProps) {
  const { t } = useI18n();
  const [reply, setReply] = useState<ConnectorsReply | null>(null);
  // The connector being changed; read at once by the handler, so a second
  // click finds the first change busy.
  const [{ busyId }, busyStore] = useLocalStore<{ busyId: string | null }>(() => ({ busyId: null }));
  const [loading, setLoading] = useState(true);
  const [tool, setTool] = useState(DEFAULT_TOOL_ID);

  const latest = useRef({ t, onToast });
  latest.current = { t, onToast };
  const say = useCallback((source: string, vars?: TextVars) => {
    latest.current.onToast(latest.current.t(source, vars));
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const next = normalizeReply(await cmd.list_connectors());
      setReply(next);
      setTool((current) => pickTool(current, next.tools));
    } catch (e) {
      say("读取连接器失败: {e}", { e: errorText(e) });
    } finally {
      setLoading(false);
    }
  }, [say]);

  useEffect(() => {
    void load();
  }, [load]);

  const tools = reply?.tools ?? DEFAULT_TOOLS;
  const selected = tools.find((x) => x.id === tool) ?? null;
  const selectedAvailable = selected?.available === true;
  const anyAvailable = tools.some((x) => x.available);

  const toggle = async (c: ConnectorRow) => {
    if (busyStore.get().busyId !== null) return;
    const toolId = tool;
    busyStore.set({ busyId: c.id });
    const name = t(c.name);
    try {
      if (enabledIn(c, toolId)) {
        const msg = await cmd.remove_connector<unknown>({ id: c.id, tool: toolId });
        say("{name}：{msg}", { name, msg: typeof msg === "string" ? msg : "" });
      } else {
        let dir: string | null = null;
        if (c.needsDir) {
          const chosen = await dialogOpen({
            directory: true,
            title: t("选一个允许「{name}」访问的文件夹", { name }),
          });
          dir = Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
          if (!dir) return;
        }
        const msg = await cmd.add_connector<unknown>({ id: c.id, dir, tool: toolId });
        say("{name}：{msg}", { name, msg: typeof msg === "string" ? msg : "" });
      }
      await load();
    } catch (e) {
      say("操作失败: {e}", { e: errorText(e) });
    } finally {
      busyStore.set({ busyId: null });
    }
  };

  const goMyAI = onGoMyAI ?? (() => onGoto("myai"));

  return (
    <section data-page={viewId} className="col cnp-page">
      <PageHeader
        icon={<Plug size={22} />}
        title="AI 连接器"
        subtitle="给对话大脑挂上外部能力 —— 让 AI 能读写文件、操控浏览器、记住你、想得更深。在 Kavio-Workspace 把大脑切到对应工具后生效。"
      />

      {loading ? (
        <div className="row text-sm text-ink-3 cnp-loading">
          <span className="spinner" />
          {t("读取中…")}
        </div>
      ) : null}

      {!loading || reply !== null ? (
        anyAvailable ? (
          <>
            <div className="row cnp-tools" role="group" aria-label={t("挂给：")}>
              <span className="text-sm text-ink-2">{t("挂给：")}</span>
              {tools.map((x) => (
                <button
                  key={x.id}
                  type="button"
                  className={joinClasses("cnp-pill", x.id === tool && "cnp-pill-on")}
                  data-tool={x.id}
                  aria-pressed={x.id === tool}
                  disabled={!x.available}
                  title={x.available ? undefined : t("还没装 {name}", { name: x.name })}
                  onClick={() => setTool(x.id)}
                >
                  {x.name}
                  {x.available ? null : <span className="badge badge-neutral cnp-pill-chip">{t("未装")}</span>}
                </button>
              ))}
            </div>
            <div className="cnp-grid">
              {(reply?.connectors ?? []).map((c) => {
                const enabled = enabledIn(c, tool);
                const elsewhere = attachedElsewhere(c, tool, tools);
                return (
                  <div
                    key={c.id}
                    className={joinClasses("card cnp-card", enabled && "cnp-card-on")}
                    data-connector={c.id}
                    data-enabled={enabled ? "1" : "0"}
                  >
                    <div className="row cnp-card-head">
                      <span className="font-bold text-ink-0">{t(c.name)}</span>
                      {enabled ? <span className="badge badge-success">{t("已启用")}</span> : null}
                      <span className="grow" />
                      {c.category ? <span className="badge badge-neutral">{t(c.category)}</span> : null}
                    </div>
                    {elsewhere ? (
                      <div className="text-xs text-accent">{t("已挂在 {name}", { name: elsewhere.name })}</div>
                    ) : null}
                    <p className="text-sm text-ink-2 cnp-desc">{t(c.desc)}</p>
                    <div className="row">
                      <button
                        type="button"
                        className={joinClasses("btn btn-sm", !enabled && "btn-primary")}
                        data-action-id="runtime.connector.add runtime.connector.remove"
                        disabled={busyId === c.id || !selectedAvailable}
                        onClick={() => void toggle(c)}
                      >
                        {busyId === c.id ? <span className="spinner cnp-spinner" /> : null}
                        {enabled ? (
                          t("停用")
                        ) : c.needsDir ? (
                          <>
                            <Folder size={12} aria-hidden />
                            {t("选文件夹启用")}
                          </>
                        ) : (
                          t("启用")
                        )}
                      </button>
                    </div>
                  </div>
                );
              })}
            </div>
          </>
        ) : (
          <div className="cnp-alert" role="alert">
            <div className="row">
              <TriangleAlert size={16} className="text-warning" aria-hidden />
              <span className="font-bold text-ink-0">{t("还没装能挂连接器的大脑")}</span>
            </div>
            <p className="text-sm text-ink-2">
              {t("连接器目前支持 Claude Code / Codex / OpenClaw。先去「① 装 AI」装好其中一个，再回来启用连接器。")}
            </p>
            <div>
              <button type="button" className="btn btn-primary" onClick={goMyAI}>
                {t("去装 AI 工具")}
              </button>
            </div>
          </div>
        )
      ) : null}

      <p className="text-xs text-ink-3 cnp-footer">
        {t(
          "连接器基于 MCP（Model Context Protocol），首次使用时对应工具会拉起小程序（需联网）。启用后在该大脑里输入需求即可自动调用；停用即从它的配置移除，随时可切。两个大脑的连接器各配各的，互不影响。",
        )}
      </p>
    </section>
  );
}
