// The conversation column that drives Claude Code or Codex inside a folder:
// one headless turn per message, streamed back as events over a channel.
import { useCallback, useEffect, useRef, useState } from "react";
import { Eye, FilePen, Globe, Terminal, Trash2, Wrench } from "lucide-react";
import { Channel, cmd } from "../bridge";
import { CHAT_MODEL_GROUPS, CODEX_MODELS, costWarning } from "../chatModels";
import { useDropZone } from "../dropZones";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { LightMarkdown } from "../markdown";
import {
  applyAgentEvent,
  agentHistoryText,
  noticeLine,
  freshTurnState,
  UNREACHABLE_LINE,
  progressLine,
  TOOL_LABELS,
  usageLine,
  type AgentItem,
  type TurnEvent,
  type TurnState,
} from "./agentTurn";
import {
  AddFilesButton,
  BadgeChip,
  MessageInput,
  QuickScenes,
  SelectChip,
  useComposerMenu,
  type ChipOption,
} from "./composer";
import { CopyButton, InlineDiff, ProducedFileChip, RemoveButton } from "./messageParts";
import { appendMention, appendPaths, pathsInOutput, worthChip } from "./files";
import { readArray, readText, writeText } from "../storage";
import { useLocalStore } from "../store";
import type { BestEngine } from "./scenes";

export interface AgentChatPanelProps {
  taskId: string;
  cwd: string;
  active: boolean;
  agent?: "claude" | "codex";
  title?: string;
  system?: string | null;
  onGoManage?: () => void;
  onRunInTerminal?: (text: string) => void;
  onStatus?: (status: "running" | "idle" | "error") => void;
  onQuickPick?: (template: string, best?: BestEngine) => void;
  onPreview?: (path: string) => void;
}

const ICONS = { terminal: Terminal, wrench: Wrench, eye: Eye, pen: FilePen, globe: Globe };

function lastComponent(dir: string): string {
  const parts = dir.split(/[/\\]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? dir;
}

function ToolCard({ item, onPreview }: { item: Extract<AgentItem, { kind: "tool" }>; onPreview?: (p: string) => void }) {
  const { t } = useI18n();
  const spec = TOOL_LABELS[item.name];
  const Icon = ICONS[spec?.icon ?? "wrench"];
  const input = item.input ?? {};
  const summaryKey = spec?.summary?.find((k) => typeof input[k] === "string");
  const summary = summaryKey ? String(input[summaryKey]) : "";
  const path = String(input.file_path ?? input.path ?? "");
  const editing = item.name === "Edit" || item.name === "Write";
  const output = item.output ?? "";
  const chips = item.done && !item.isError ? (path && worthChip(path) ? [path] : pathsInOutput(output)) : [];
  return (
    <div className="ac-tool" data-tool={item.name} data-tool-state={item.done ? (item.isError ? "failed" : "done") : "running"}>
      <div className="ac-tool-head">
        <Icon size={13} className={item.isError ? "ac-red" : undefined} />
        <strong>{item.name ? (spec ? t(spec.label) : item.name) : t("工具")}</strong>
        {summary ? <code className="ac-tool-summary">{summary}</code> : null}
        <span className={joinClasses("ws-dot", item.done ? (item.isError ? "ws-dot-err" : "ws-dot-on") : "ws-dot-off")} />
      </div>
      {editing && item.input ? (
        <InlineDiff path={path} oldText={String(input.old_string ?? "")} newText={String(input.new_string ?? input.content ?? "")} />
      ) : null}
      {!editing && output ? (
        <pre className="ac-output">{output.length > 2000 ? output.slice(0, 2000) + "\n…（已截断）" : output}</pre>
      ) : null}
      {chips.map((p) => (
        <ProducedFileChip key={p} path={p} onPreview={onPreview} />
      ))}
    </div>
  );
}

function CommandCardView({ card, onRunInTerminal }: { card: NonNullable<TurnState["command"]>; onRunInTerminal?: (text: string) => void }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  return (
    <div className="ac-command" data-command-card="">
      <button type="button" className="cz-collapse-head" title={t("这一轮对话，底下真实跑的命令")} onClick={() => setOpen(!open)}>
        {t("底层命令")}
        {!open ? <code className="ac-tool-summary">{card.teach}</code> : null}
      </button>
      {open ? (
        <div className="col">
          <div>{t("① 这一轮真实执行的（一字不差）")}</div>
          <pre className="ac-output">{card.display}</pre>
          <CopyButton text={card.display} label="复制" />
          <div>{t("② 你在终端里可以这么敲（交互式）")}</div>
          <pre className="ac-output">{card.teach}</pre>
          <CopyButton text={card.teach} label="复制" />
          {onRunInTerminal ? (
            <button type="button" className="btn btn-sm" title={t("贴进右侧终端（不自动回车，你按回车才真跑）")} onClick={() => onRunInTerminal(card.teach)}>
              {t("在终端跑")}
            </button>
          ) : null}
          <small className="ws-muted">{t("和①不等价：去掉了只为把输出画成卡片而加的参数，改成交互模式（会问你要不要批准）。")}</small>
          {!card.prompt_inlined ? <small className="ws-muted">{t("这次的提示词太长/换行了，没并进命令 —— 敲完回车再把它粘进去。")}</small> : null}
        </div>
      ) : null}
    </div>
  );
}

export function AgentChatPanel(props: AgentChatPanelProps) {
  const { taskId, cwd, active, title, system, onStatus, onQuickPick, onPreview, onRunInTerminal, onGoManage } = props;
  const agent = props.agent ?? "claude";
  const { t } = useI18n();
  const name = agent === "codex" ? "Codex" : "Claude";
  const longName = agent === "codex" ? "Codex" : "Claude Code";
  const historyKey = "kavio.chatpanel." + taskId;
  const modelKey = "kavio.chatpanel.model." + agent;

  // The turn is read at once by its event handler and the buttons, so it is
  // kept in a store rather than in state with a ref beside it.
  const [{ turn }, turnStore] = useLocalStore<{ turn: TurnState }>(() => ({
    turn: freshTurnState(readArray<AgentItem>(historyKey)),
  }));
  const setTurn = (next: TurnState) => turnStore.set({ turn: next });
  const [input, setInput] = useState("");
  const [model, setModel] = useState(() => readText(modelKey) ?? "");
  const [startedAt, setStartedAt] = useState(0);
  const [now, setNow] = useState(Date.now());
  const [found, setFound] = useState(true);
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);

  const checkStack = useCallback(() => {
    cmd.detect_stack<Record<string, { found?: boolean } | undefined>>()
      .then((r) => setFound(r?.[agent]?.found === true))
      .catch(() => setFound(false));
  }, [agent]);

  useEffect(() => {
    if (active) checkStack();
  }, [active, checkStack]);

  useEffect(() => {
    writeText(historyKey, agentHistoryText(turn.items));
  }, [turn.items, historyKey]);

  useEffect(() => {
    listRef.current?.scrollTo?.({ top: listRef.current.scrollHeight });
  }, [turn.items, turn.busy]);

  useEffect(() => {
    if (!turn.busy) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [turn.busy]);

  const handle = useCallback(
    (e: TurnEvent) => {
      const r = applyAgentEvent(turnStore.get().turn, e, agent, Date.now());
      setTurn(r.state);
      if (r.status) onStatus?.(r.status);
      if (r.recheck) checkStack();
    },
    [agent, onStatus, checkStack],
  );

  const send = async () => {
    const prompt = input.trim();
    const current = turnStore.get().turn;
    if (!prompt || current.busy) return;
    setInput("");
    const started = Date.now();
    const s: TurnState = {
      ...current,
      items: [...current.items, { kind: "text", role: "user", text: prompt }],
      busy: true,
      phase: "startup",
      toolName: null,
      growing: null,
      lastEventAt: started,
    };
    setTurn(s);
    setStartedAt(started);
    setNow(started);
    onStatus?.("running");
    const channel = new Channel<TurnEvent>((m) => handle(m));
    try {
      await (agent === "codex" ? cmd.codex_send : cmd.claude_send)({
        taskId,
        prompt,
        cwd,
        model: model || null,
        system: system || null,
        onEvent: channel,
      });
    } catch (err) {
      handle({ kind: "text_done", text: "\n" + t("[启动 {agent} 失败: {err}]", { agent, err: String(err) }) });
      const after = { ...turnStore.get().turn, busy: false };
      setTurn(after);
      onStatus?.("error");
    }
  };

  const stop = () => {
    (agent === "codex" ? cmd.codex_interrupt : cmd.claude_interrupt)({ taskId }).catch(() => {});
    const after = { ...turnStore.get().turn, busy: false };
    setTurn(after);
    onStatus?.("idle");
  };

  const reset = () => {
    (agent === "codex" ? cmd.codex_reset : cmd.claude_reset)({ taskId }).catch(() => {});
    const after = { ...turnStore.get().turn, items: [], growing: null };
    setTurn(after);
  };

  const menu = useComposerMenu({
    text: input,
    setText: setInput,
    input: inputRef,
    workdir: cwd,
    commands: [{ label: "清空对话", hint: "这个会话从头开始", run: reset }],
    onQuickPick,
  });
  const drop = useDropZone<HTMLDivElement>((paths) => setInput((x) => appendPaths(x, paths)));

  const modelOptions: ChipOption[] = [
    { value: "", label: t("模型：跟随驱动设置") },
    ...(agent === "codex"
      ? CODEX_MODELS.map((m) => ({ value: m.id, label: t(m.label) }))
      : CHAT_MODEL_GROUPS.flatMap((g) => g.items.map((m) => ({ value: m.id, label: t(m.label), group: t(g.group) })))),
  ];
  const warning = costWarning(model);
  const removeAt = (i: number) => {
    const current = turnStore.get().turn;
    const after = { ...current, items: current.items.filter((_, j) => j !== i), growing: null };
    setTurn(after);
  };

  const empty = turn.items.length === 0;
  const progress = progressLine(startedAt, turn.lastEventAt, now, turn.phase, turn.toolName, t);

  return (
    <div ref={drop.ref} className={joinClasses("ac-panel", drop.over && "ac-drop")} data-agent-chat={agent} data-task={taskId}>
      {!found ? (
        <div className="ac-banner">
          {t("还没装 Claude Code —— Quillbench 的对话靠它驱动。先去装一下。")}
          {onGoManage ? (
            <button type="button" className="btn btn-sm" onClick={onGoManage}>
              {t("去装机")}
            </button>
          ) : null}
        </div>
      ) : null}
      {!active ? <div className="ws-muted">{t("（后台任务，切回查看）")}</div> : null}
      {drop.over ? <div className="ac-drop-hint">{t("松手把文件路径插进输入框")}</div> : null}
      <div className="ac-list" ref={listRef}>
        {empty ? (
          <div className="ac-empty">
            <h3>{title?.trim() ? title : t("要在「{dir}」里做点什么？", { dir: lastComponent(cwd) })}</h3>
            <code>{cwd}</code>
            <p>{t("{name} 在这个文件夹里读写文件、跑命令、改代码 —— 工具调用和文件改动会以卡片和内联 diff 展示。", { name: longName })}</p>
            <p>{t("下面点一个起手词，或直接说你要什么。")}</p>
          </div>
        ) : null}
        {turn.command ? <CommandCardView card={turn.command} onRunInTerminal={onRunInTerminal} /> : null}
        {turn.items.map((item, i) =>
          item.kind === "text" ? (
            <div key={i} className={joinClasses("ac-msg", item.role === "user" ? "ac-user" : "ac-assistant")} data-role={item.role}>
              {item.role === "user" ? (
                <>
                  <span className="ac-who">{t("你")}</span>
                  <div className="ac-plain">{item.text}</div>
                </>
              ) : (
                <LightMarkdown text={item.text} />
              )}
              <span className="ac-msg-tools">
                <CopyButton text={item.text} />
                <RemoveButton onRemove={() => removeAt(i)} />
              </span>
            </div>
          ) : item.kind === "tool" ? (
            <ToolCard key={i} item={item} onPreview={onPreview} />
          ) : (
            <div key={i} className="ac-usage" data-usage="">
              {usageLine(item)}
            </div>
          ),
        )}
        {turn.busy ? (
          turn.notice ? (
            <div className="ac-progress" data-notice="">
              {noticeLine(turn.notice, t)}
            </div>
          ) : turn.unreachable ? (
            <div className="ac-progress ac-silent" data-unreachable="">
              {t(UNREACHABLE_LINE, { endpoint: turn.unreachable.endpoint, secs: turn.unreachable.secs })}
            </div>
          ) : (
            <div className={joinClasses("ac-progress", progress.silent && "ac-silent")} data-progress="">
              {progress.text}
            </div>
          )
        ) : null}
      </div>
      {empty && !turn.busy ? (
        <QuickScenes
          pick={(template, best) => {
            if (best && onQuickPick) onQuickPick(template, best);
            else if (input === "") setInput(template);
          }}
        />
      ) : null}
      <MessageInput
        value={input}
        onChange={setInput}
        onSend={() => void send()}
        onStop={stop}
        busy={turn.busy}
        disabled={turn.busy}
        inputRef={inputRef}
        menu={menu}
        placeholder={
          turn.busy
            ? t("{name} 正在干活…", { name })
            : t("给 {name} 发指令（@ 引用文件，/ 调指令 · Enter 发送，Shift+Enter 换行）", { name })
        }
        left={
          <>
            <AddFilesButton
              insert={(paths) => setInput((x) => appendPaths(x, paths))}
              mention={() => setInput((x) => appendMention(x))}
              hasFolder={cwd !== ""}
            />
            <SelectChip
              value={model}
              options={modelOptions}
              title={t("这一轮用哪个模型（不选就跟着「zeplon云」里配的走）")}
              onChange={(v) => {
                setModel(v);
                writeText(modelKey, v);
              }}
            />
            {agent === "codex" ? (
              <BadgeChip
                text={t("权限：跟随 Codex")}
                title={t("我们没给 codex 传任何 sandbox / 审批参数，按它自己的默认来。要改就去改 Codex 的配置。")}
              />
            ) : (
              <BadgeChip
                tone="warning"
                text={t("权限：完全访问")}
                title={t("Claude Code 在工作台里以 bypassPermissions 跑：改文件、跑命令都不会逐条问你。想要每步确认，去右边终端里自己敲 claude。")}
              />
            )}
            <button type="button" className="ws-icon-btn" title={t("清空对话（开新会话）")} aria-label={t("清空对话（开新会话）")} onClick={reset}>
              <Trash2 size={13} />
            </button>
          </>
        }
        hint={warning ? t(warning) : null}
      />
    </div>
  );
}

