// One session of the workspace: a chat column with an engine switch and a
// work folder, and a preview panel on the right. With the built-in engine the
// panel holds the conversation itself (text, tool steps, approvals); with
// Claude Code or Codex it mounts the agent chat for the same folder.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Bot, Eye, Folder, FolderTree, Globe, Loader2, Minus, PanelLeftClose, PanelLeftOpen, Plus, SquareTerminal, Trash2, X } from "lucide-react";
import { Channel, convertFileSrc, dialogOpen, cmd } from "../bridge";
import { CHAT_MODEL_GROUPS, DEFAULT_CHAT_MODEL, costWarning } from "../chatModels";
import { useDropZone } from "../dropZones";
import { systemPrompt, type Expert } from "../experts/catalog";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { LightMarkdown } from "../markdown";
import { BrowserPanel } from "../browser/BrowserPanel";
import { DocumentPreview } from "../files/DocumentPreview";
import { FilePanel } from "../files/FilePanel";
import { makePreviewHost } from "../files/previewHost";
import { TerminalPanel, type TerminalPanelHandle } from "../terminal/TerminalPanel";
import { AgentChatPanel } from "./AgentChatPanel";
import {
  applyChatEvent,
  chatHistoryText,
  FONT_KEY,
  lineCount,
  readFontSize,
  TOOL_NAMES,
  turnMessages,
  type ApprovalItem,
  type ChatEvent,
  type ChatItem,
  type PreviewItem,
  type ToolItem,
} from "./builtinTurn";
import {
  AddFilesButton,
  Collapsible,
  CopyButton,
  InlineDiff,
  MessageInput,
  ProducedFileChip,
  QuickScenes,
  SelectChip,
  useComposerMenu,
} from "./composer";
import {
  appendMention,
  appendPaths,
  extensionOf,
  fileKind,
  parentFolder,
  pathsInOutput,
  readStored,
  readStoredArray,
  resolveInFolder,
  worthChip,
  writeStored,
} from "./files";
import type { BestEngine } from "./scenes";

export type Engine = "claude" | "kavio" | "codex" | "hermes";

export const ENGINES: ReadonlyArray<{ id: Engine; label: string }> = [
  { id: "claude", label: "Claude Code（推荐·最强·已免配）" },
  { id: "kavio", label: "Kavio 轻助手（省钱兜底·作图快）" },
  { id: "codex", label: "Codex（已免配·换个脑子试试）" },
  { id: "hermes", label: "Hermes（终端）" },
];

const MODES = [
  { id: "ask", label: "每步确认（最安全）" },
  { id: "auto", label: "自动（写文件自动·命令仍问）" },
  { id: "full", label: "全授权（都不问）" },
];

const OPEN_APPS = [
  { app: "explorer", label: "资源管理器" },
  { app: "vscode", label: "VS Code" },
  { app: "cursor", label: "Cursor" },
  { app: "terminal", label: "系统终端" },
  { app: "gitbash", label: "Git Bash" },
];

export type PanelKind = "preview" | "terminal" | "files" | "browser";

const PANELS: ReadonlyArray<{ kind: PanelKind; label: string; needsFolder: boolean; icon: typeof Eye }> = [
  { kind: "preview", label: "预览", needsFolder: false, icon: Eye },
  { kind: "terminal", label: "终端", needsFolder: true, icon: SquareTerminal },
  { kind: "files", label: "文件", needsFolder: true, icon: FolderTree },
  { kind: "browser", label: "浏览器", needsFolder: false, icon: Globe },
];

const MEDIA = new Set(["png", "jpg", "jpeg", "webp", "gif", "bmp", "mp4", "webm", "mov"]);
const VIDEO = new Set(["mp4", "webm", "mov"]);

export interface BuiltinChatPanelProps {
  sessionId: string;
  initialWorkspace?: string;
  expert?: Expert | null;
  name?: string;
  onToast: (text: string) => void;
  onInstallClaude?: () => void;
  onStatus?: (status: "running" | "idle" | "error") => void;
}

function lastComponent(dir: string): string {
  const parts = dir.split(/[/\\]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? dir;
}

export function folderLabel(dir: string): string {
  return dir.length > 40 ? "…" + dir.slice(-38) : dir;
}

function ToolStep({ item, onPreview }: { item: ToolItem; onPreview: (p: PreviewItem | string) => void }) {
  const { t } = useI18n();
  const known = TOOL_NAMES[item.name];
  const label = known ? t(known) : item.name;
  if (item.phase === "running") {
    if (item.name === "run_command")
      return (
        <div className="bc-tool" data-step="running">
          {t("运行：")}
          <code>{item.command}</code>
          {item.output ? <pre className="ac-output">{item.output}</pre> : null}
        </div>
      );
    if (item.name === "generate_image") return <div className="bc-tool">{t("正在作图：{prompt}", { prompt: item.prompt ?? "" })}</div>;
    if (item.name === "generate_video")
      return (
        <div className="bc-tool">
          {t("正在出片，约 1-3 分钟…")} {item.output}
        </div>
      );
    return (
      <div className="bc-tool">
        <Loader2 size={12} className="animate-spin" /> {t("处理中…")}
      </div>
    );
  }
  if (item.phase === "error")
    return (
      <div className="bc-tool bc-tool-err" data-step="error">
        {label}
        {t("：")}
        {item.message}
      </div>
    );
  if (item.name === "generate_image" && (item.b64 || item.url)) {
    const src = item.b64 ? "data:image/png;base64," + item.b64 : (item.url as string);
    return (
      <div className="bc-tool" data-step="done">
        {t("已生成：")}
        {item.prompt}
        <img src={src} alt={item.prompt ?? ""} title={t("点击放大")} className="bc-thumb" onClick={() => onPreview({ kind: "image", src, caption: item.prompt })} />
      </div>
    );
  }
  if (item.name === "generate_video" && item.path) {
    const path = item.path;
    return (
      <div className="bc-tool" data-step="done">
        {t("已生成视频：")}
        {item.prompt}
        <button type="button" className="btn btn-sm" onClick={() => onPreview({ kind: "video", src: convertFileSrc(path), caption: t("生成的视频") })}>
          {t("在右侧播放")}
        </button>
      </div>
    );
  }
  if (item.name === "run_command") {
    const out = item.output ?? "";
    const short = out.split("\n").length <= 6 && out.length <= 400;
    return (
      <div className="bc-tool" data-step="done" data-tool={item.name}>
        <code>$ {item.command}</code>
        {short ? (
          out ? <pre className="ac-output">{out}</pre> : null
        ) : (
          <Collapsible label={t("查看输出（{n} 行）", { n: out.split("\n").length })}>
            <pre className="ac-output">{out}</pre>
          </Collapsible>
        )}
        {pathsInOutput(out).map((p) => (
          <ProducedFileChip key={p} path={p} onPreview={(x) => onPreview(x)} />
        ))}
      </div>
    );
  }
  const hasDiff = (item.name === "write_file" || item.name === "edit_file") && (item.oldStr || item.newStr);
  return (
    <div className="bc-tool" data-step="done" data-tool={item.name}>
      {label}
      {t("：")}
      {item.path} ✓
      {item.path && worthChip(item.path) ? <ProducedFileChip path={item.path} onPreview={(x) => onPreview(x)} /> : null}
      {hasDiff ? (
        <Collapsible label={t("查看改动（-{o} +{n} 行）", { o: lineCount(item.oldStr), n: lineCount(item.newStr) })}>
          <InlineDiff path={item.path} oldText={item.oldStr} newText={item.newStr} />
        </Collapsible>
      ) : null}
    </div>
  );
}

function ApprovalCard({ item, onAnswer }: { item: ApprovalItem; onAnswer: (ok: boolean) => void }) {
  const { t } = useI18n();
  const head = item.tool === "run_command" ? "AI 想跑命令：" : item.tool === "edit_file" ? "AI 想改文件：" : "AI 想写文件：";
  return (
    <div className="bc-approval" data-approval={item.id} data-decided={item.decided ?? ""}>
      <div>
        {t(head)}
        <code>{item.tool === "run_command" ? item.command : item.path}</code>
        {t("，是否允许？")}
      </div>
      {item.oldStr || item.newStr ? (
        <Collapsible label={t("查看改动（-{o} +{n} 行）", { o: lineCount(item.oldStr), n: lineCount(item.newStr) })}>
          <InlineDiff path={item.path} oldText={item.oldStr} newText={item.newStr} />
        </Collapsible>
      ) : null}
      {item.decided ? (
        <strong>{item.decided === "approved" ? t("✅ 已批准") : t("已拒绝")}</strong>
      ) : (
        <span className="bc-approval-btns">
          <button type="button" className="btn btn-primary btn-sm" onClick={() => onAnswer(true)}>
            {t("批准")}
          </button>
          <button type="button" className="btn btn-sm" onClick={() => onAnswer(false)}>
            {t("拒绝")}
          </button>
        </span>
      )}
    </div>
  );
}

export function BuiltinChatPanel(props: BuiltinChatPanelProps) {
  const { sessionId, expert, onToast, onStatus, onInstallClaude } = props;
  const { t } = useI18n();
  const historyKey = "kavio.chat." + sessionId;
  const [engine, setEngine] = useState<Engine>(expert?.enginePolicy.default ?? "claude");
  const [mode, setMode] = useState("ask");
  const [model, setModel] = useState(DEFAULT_CHAT_MODEL);
  const [items, setItems] = useState<ChatItem[]>(() => readStoredArray<ChatItem>(historyKey));
  const itemsRef = useRef(items);
  itemsRef.current = items;
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [queue, setQueueState] = useState<string[]>([]);
  const queueRef = useRef<string[]>([]);
  const setQueue = (f: (q: string[]) => string[]) => {
    queueRef.current = f(queueRef.current);
    setQueueState(queueRef.current);
  };
  const [input, setInput] = useState("");
  const [folder, setFolder] = useState(props.initialWorkspace ?? "");
  const [font, setFont] = useState(() => readFontSize(readStored(FONT_KEY)));
  const [deviceKey, setDeviceKey] = useState("");
  const [panelOpen, setPanelOpen] = useState(false);
  const [panelKind, setPanelKind] = useState<PanelKind>("preview");
  const [mounted, setMounted] = useState<ReadonlySet<PanelKind>>(new Set());
  const terminal = useRef<TerminalPanelHandle | null>(null);
  const pendingPaste = useRef<string | null>(null);
  const [chatFolded, setChatFolded] = useState(false);
  const [ratio, setRatio] = useState(0.55);
  const [preview, setPreview] = useState<PreviewItem | null>(null);
  const [zoom, setZoom] = useState(1);
  const [openMenu, setOpenMenu] = useState(false);
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    cmd.get_device_key<{ key?: string }>()
      .then((r) => setDeviceKey(typeof r?.key === "string" ? r.key : ""))
      .catch(() => {});
  }, []);

  useEffect(() => {
    writeStored(historyKey, chatHistoryText(items));
  }, [items, historyKey]);

  useEffect(() => {
    listRef.current?.scrollTo?.({ top: listRef.current.scrollHeight, behavior: "smooth" });
  }, [items, busy]);

  const update = (next: ChatItem[]) => {
    itemsRef.current = next;
    setItems(next);
  };

  const showKind = (kind: PanelKind) => {
    setMounted((m) => (m.has(kind) ? m : new Set([...m, kind])));
    setPanelKind(kind);
    setPanelOpen(true);
  };

  const showPreview = (p: PreviewItem) => {
    setPreview(p);
    setZoom(1);
    showKind("preview");
  };

  const openPanel = (kind: PanelKind) => {
    if (PANELS.find((x) => x.kind === kind)?.needsFolder && !folder) {
      onToast(t("先选一个工作文件夹，AI 和终端都在里面干活"));
      return;
    }
    if (panelOpen && panelKind === kind) {
      setPanelOpen(false);
      setChatFolded(false);
      return;
    }
    showKind(kind);
  };

  const pasteToTerminal = (text: string) => {
    if (!folder) {
      onToast(t("先选一个工作文件夹，AI 和终端都在里面干活"));
      return;
    }
    showKind("terminal");
    if (terminal.current) terminal.current.paste(text);
    else pendingPaste.current = text;
  };

  const terminalReady = (handle: TerminalPanelHandle) => {
    terminal.current = handle;
    const text = pendingPaste.current;
    pendingPaste.current = null;
    if (text !== null) handle.paste(text);
  };

  const sendText = useCallback(
    async (text: string) => {
      const withUser: ChatItem[] = [...itemsRef.current, { type: "text", role: "user", content: text }];
      update(withUser);
      busyRef.current = true;
      setBusy(true);
      onStatus?.("running");
      const channel = new Channel<ChatEvent>((e) => {
        const step = applyChatEvent(itemsRef.current, e);
        update(step.items);
        if (step.preview?.kind === "image") showPreview({ kind: "image", src: step.preview.src });
        if (step.preview?.kind === "video")
          showPreview({ kind: "video", src: convertFileSrc(step.preview.path), caption: t("生成的视频") });
        if (step.done) {
          busyRef.current = false;
          setBusy(false);
          onStatus?.(step.done.error ? "error" : "idle");
          if (step.done.error) onToast(t(step.done.message));
          const next = queueRef.current[0];
          if (next !== undefined) {
            setQueue((q) => q.slice(1));
            setTimeout(() => void sendTextRef.current(next), 0);
          }
        }
      });
      try {
        await cmd.chat_send({
          taskId: sessionId,
          messages: turnMessages(systemPrompt(expert ?? null, "kavio"), withUser),
          model,
          apiKey: deviceKey,
          workspace: folder || null,
          approvalMode: mode,
          onEvent: channel,
        });
      } catch (e) {
        busyRef.current = false;
        setBusy(false);
        onStatus?.("error");
        onToast(t("对话启动失败: {e}", { e: String(e) }));
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sessionId, expert, model, deviceKey, folder, mode, onStatus, onToast, t],
  );

  const sendTextRef = useRef(sendText);
  sendTextRef.current = sendText;

  const send = () => {
    const text = input.trim();
    if (!text) return;
    if (!deviceKey) {
      onToast(t("还没拿到设备 Key，稍等一下再试"));
      return;
    }
    setInput("");
    if (busyRef.current) setQueue((q) => [...q, text]);
    else void sendText(text);
  };

  const stop = () => {
    cmd.chat_interrupt({ taskId: sessionId }).catch(() => {});
    busyRef.current = false;
    setBusy(false);
    onStatus?.("idle");
  };

  const answer = (item: ApprovalItem, approved: boolean) => {
    cmd.chat_approve({ approvalId: item.id, approved }).catch(() => {});
    update(itemsRef.current.map((x) => (x === item ? { ...item, decided: approved ? "approved" : "rejected" } : x)));
  };

  const pickFolder = async () => {
    try {
      const r = await dialogOpen({ title: t("选择工作文件夹（AI 和终端都在这里面读写文件、跑命令）"), directory: true });
      const dir = Array.isArray(r) ? r[0] : r;
      if (dir) setFolder(dir);
    } catch {
      // a picker that cannot open does nothing
    }
  };

  const previewPath = async (raw: string) => {
    if (!folder && !/^([A-Za-z]:[/\\]|\\\\|\/)/.test(raw)) {
      onToast(t("先选一个工作文件夹才能定位这个文件"));
      return;
    }
    const path = resolveInFolder(folder, raw);
    try {
      const ext = extensionOf(path);
      if (MEDIA.has(ext) || fileKind(path) === "doc") {
        await cmd.allow_fs_preview({ path: parentFolder(path) }).catch(() => {});
        if (MEDIA.has(ext)) showPreview({ kind: VIDEO.has(ext) ? "video" : "image", src: convertFileSrc(path), caption: raw });
        else showPreview({ kind: "doc", path, caption: raw });
        return;
      }
      const html = await cmd.read_text_file<string>({ path });
      showPreview({ kind: "html", html: String(html ?? ""), caption: raw });
    } catch (e) {
      onToast(t("预览失败: {e}", { e: String(e) }));
    }
  };

  const quickPick = (template: string, best?: BestEngine) => {
    if (best && best.engine !== engine) {
      const label = ENGINES.find((x) => x.id === best.engine)?.label ?? best.engine;
      setEngine(best.engine as Engine);
      onToast(t("这类活「{name}」更拿手（{why}）—— 已替你切过去，顶栏可切回", { name: t(label), why: t(best.why) }));
    }
    setInput((x) => (x === "" ? template : x));
  };

  const menu = useComposerMenu({
    text: input,
    setText: setInput,
    input: inputRef,
    workdir: folder,
    commands: [
      { label: "开终端", hint: "右侧开一个终端", run: () => openPanel("terminal") },
      { label: "开文件面板", hint: "浏览工作文件夹", run: () => openPanel("files") },
      { label: "开浏览器", hint: "右侧内置浏览器", run: () => openPanel("browser") },
      { label: "开预览", hint: "看生成的图 / 网页", run: () => openPanel("preview") },
      { label: "换工作文件夹", hint: "AI 在哪儿干活", run: () => void pickFolder() },
      { label: "清空对话", hint: "这个会话从头开始", run: () => update([]) },
    ],
    onQuickPick: quickPick,
  });
  const drop = useDropZone<HTMLDivElement>((paths) => setInput((x) => appendPaths(x, paths)));

  const setFontSize = (n: number) => {
    const v = Math.min(22, Math.max(12, n));
    setFont(v);
    writeStored(FONT_KEY, String(v));
  };

  const openWith = async (app: string) => {
    setOpenMenu(false);
    if (!folder) {
      onToast(t("先选个工作文件夹"));
      return;
    }
    try {
      await cmd.open_dir_external({ path: folder, app });
    } catch (e) {
      onToast(t("打开失败: {e}", { e: String(e) }));
    }
  };

  const engineLabel = (id: string) => t(ENGINES.find((x) => x.id === id)?.label ?? id);
  const brainName = engine === "codex" ? "Codex" : engine === "hermes" ? "Hermes" : "Claude Code";

  let body: React.ReactNode;
  if (engine !== "kavio" && !folder) {
    body = (
      <div className="bc-empty">
        <p>{t("{name} 大脑要在一个工作文件夹里干活", { name: brainName })}</p>
        <button type="button" className="btn btn-primary" onClick={() => void pickFolder()}>
          {t("选工作文件夹")}
        </button>
      </div>
    );
  } else if (engine === "claude" || engine === "codex") {
    body = (
      <AgentChatPanel
        key={engine}
        taskId={`${sessionId}-${engine}`}
        cwd={folder}
        active
        agent={engine}
        title={props.name}
        system={expert ? systemPrompt(expert, engine) : null}
        onStatus={onStatus}
        onRunInTerminal={pasteToTerminal}
        onQuickPick={quickPick}
        onPreview={(p) => void previewPath(p)}
        onGoManage={() => {
          if (engine === "claude" && onInstallClaude) onInstallClaude();
          else onToast(t("请先在「① 装 AI」装好该工具并在「② zeplon云」一键配好驱动"));
        }}
      />
    );
  } else if (engine === "hermes") {
    body = (
      <div className="bc-hermes">
        <TerminalPanel folder={folder} active initialCmd="hermes" extraPrompts={[{ label: "hermes", cmd: "hermes" }]} />
      </div>
    );
  } else {
    const empty = items.length === 0;
    body = (
      <div ref={drop.ref} className={joinClasses("bc-convo", drop.over && "ac-drop")} style={{ fontSize: font }}>
        {drop.over ? <div className="ac-drop-hint">{t("松手把文件路径插进输入框")}</div> : null}
        <div className="ac-list" ref={listRef}>
          {empty ? (
            expert ? (
              <div className="ac-empty">
                <div className="xg-emoji">{expert.emoji}</div>
                <h3>{t("{name} 已就位", { name: t(expert.name) })}</h3>
                <p>{t(expert.tagline)}</p>
                <p>{t("下面点一个「试试这样问我」，或直接说你的需求")}</p>
              </div>
            ) : (
              <div className="ac-empty">
                <h3>{folder ? t("要在「{dir}」里做点什么？", { dir: lastComponent(folder) }) : t("有什么可以帮你的？")}</h3>
                {folder ? <code>{folder}</code> : null}
                <p>
                  {folder
                    ? t("画图 · 读写文件 · 跑命令 —— 说人话就行，它会自己动手。")
                    : t("画图 · 读写文件 · 跑命令 —— 选个工作文件夹（就在输入框下面）它才能动手。")}
                </p>
                <button type="button" className="btn btn-sm" onClick={() => pasteToTerminal("claude")}>
                  {t("想要完整能力？开终端跑 Claude Code")}
                </button>
                <p className="ws-muted">
                  {t("不想碰终端也行 —— 直接在下面说人话。轻助手跟 Claude Code 用的是同一批模型、同一个 Key，差的是外壳。")}
                </p>
              </div>
            )
          ) : null}
          {items.map((item, i) => {
            if (item.type === "text") {
              const last = i === items.length - 1;
              return (
                <div key={i} className={joinClasses("ac-msg", item.role === "user" ? "ac-user" : "ac-assistant")} data-role={item.role}>
                  {item.role === "user" ? (
                    <div className="ac-plain">{item.content}</div>
                  ) : item.content === "" && busy && last ? (
                    <Loader2 size={14} className="animate-spin" />
                  ) : (
                    <LightMarkdown text={item.content} />
                  )}
                  <span className="ac-msg-tools">
                    <CopyButton text={item.content} />
                  </span>
                </div>
              );
            }
            if (item.type === "approval") return <ApprovalCard key={i} item={item} onAnswer={(ok) => answer(item, ok)} />;
            return <ToolStep key={i} item={item} onPreview={(p) => (typeof p === "string" ? void previewPath(p) : showPreview(p))} />;
          })}
          {busy && items[items.length - 1]?.type !== "text" ? <Loader2 size={14} className="animate-spin" /> : null}
        </div>
        {!empty ? (
          <button type="button" className="bc-note" onClick={() => setEngine("claude")}>
            {t("轻助手是直连模型 API 跑的，这一轮没有命令行等价物。想看「对话框底下就是终端」——点这里切到 Claude Code 大脑。")}
          </button>
        ) : null}
        {expert ? (
          <div className="cz-scene-row">
            {expert.quickPrompts.map((q) => (
              <button key={q.label} type="button" className="ws-chip" title={t(q.template)} onClick={() => quickPick(t(q.template))}>
                {t(q.label)}
              </button>
            ))}
          </div>
        ) : empty ? (
          <QuickScenes pick={quickPick} />
        ) : null}
        {queue.length > 0 ? (
          <div className="bc-queue" data-queue="">
            {t("排队中（本轮完成自动发）:")}
            {queue.map((q, i) => (
              <span key={i} className="ws-chip">
                {q}
                <button type="button" className="ws-icon-btn" onClick={() => setQueue((all) => all.filter((_, j) => j !== i))}>
                  <X size={10} />
                </button>
              </span>
            ))}
          </div>
        ) : null}
        <MessageInput
          value={input}
          onChange={setInput}
          onSend={send}
          onStop={stop}
          busy={busy}
          inputRef={inputRef}
          menu={menu}
          placeholder={
            folder
              ? t("让它读写文件、跑命令、画图… @ 引用文件，/ 调指令，Enter 发送")
              : t("打字问点什么，或说「画一张…」；/ 调指令，Enter 发送")
          }
          left={
            <>
              <AddFilesButton
                insert={(paths) => setInput((x) => appendPaths(x, paths))}
                mention={() => setInput((x) => appendMention(x))}
                hasFolder={folder !== ""}
              />
              <SelectChip
                value={model}
                title={t("轻助手这一轮用哪个模型")}
                options={CHAT_MODEL_GROUPS.flatMap((g) => g.items.map((m) => ({ value: m.id, label: t(m.label), group: t(g.group) })))}
                onChange={setModel}
              />
              <SelectChip
                value={mode}
                name="approval-mode"
                title={t("审批模式：AI 动手前问不问你")}
                options={MODES.map((m) => ({ value: m.id, label: t("权限：") + t(m.label) }))}
                onChange={setMode}
              />
              <button
                type="button"
                className="ws-icon-btn"
                disabled={empty}
                title={t("清空对话（这个会话从头开始）")}
                aria-label={t("清空对话（这个会话从头开始）")}
                onClick={() => update([])}
              >
                <Trash2 size={13} />
              </button>
            </>
          }
          hint={costWarning(model) ? t(costWarning(model) as string) : null}
        />
      </div>
    );
  }

  const chatColumn = (
    <div className="bc-column" style={panelOpen ? { flex: `0 0 ${ratio * 100}%` } : undefined}>
      {body}
      <div className="bc-bottom">
        <SelectChip
          value={engine}
          name="engine"
          title={t("对话大脑：自家助手 或 驱动 Claude Code 真身")}
          options={ENGINES.map((x) => ({ value: x.id, label: engineLabel(x.id) }))}
          onChange={(v) => setEngine(v as Engine)}
        />
        <button
          type="button"
          className="cz-chip"
          data-folder-button=""
          title={folder || t("选工作文件夹后 AI / 终端才能读写文件、跑命令")}
          onClick={() => void pickFolder()}
        >
          <Folder size={12} /> {folder ? folderLabel(folder) : t("选工作文件夹")}
        </button>
        {folder ? (
          <span className="cz-pop">
            <button type="button" className="cz-chip" title={t("用外部应用打开这个文件夹")} onClick={() => setOpenMenu(!openMenu)}>
              {t("打开方式")}
            </button>
            {openMenu ? (
              <div className="ws-menu cz-pop-menu" role="menu">
                {OPEN_APPS.map((a) => (
                  <button key={a.app} type="button" role="menuitem" onClick={() => void openWith(a.app)}>
                    {t(a.label)}
                  </button>
                ))}
              </div>
            ) : null}
          </span>
        ) : (
          <small className="ws-muted">{t("没选文件夹时只能聊天，不能读写文件 / 跑命令")}</small>
        )}
      </div>
    </div>
  );

  const startDrag = (e: React.PointerEvent<HTMLDivElement>) => {
    const box = e.currentTarget.parentElement?.getBoundingClientRect();
    if (!box) return;
    const move = (ev: PointerEvent) => setRatio(Math.min(0.78, Math.max(0.3, (ev.clientX - box.left) / box.width)));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <div className="bc-panel" data-builtin-chat={sessionId} data-engine={engine}>
      <header className="bc-head">
        {expert ? (
          <span>
            {expert.emoji} {t(expert.name)}
          </span>
        ) : (
          <span>
            <Bot size={14} /> Kavio-Workspace
          </span>
        )}
        <span className="bc-head-tools">
          <button type="button" className="ws-icon-btn" title={t("字小一点")} onClick={() => setFontSize(font - 1)}>
            <Minus size={12} />
          </button>
          <button type="button" className="ws-icon-btn" title={t("字大一点")} onClick={() => setFontSize(font + 1)}>
            <Plus size={12} />
          </button>
          {PANELS.map((p) => (
            <button
              key={p.kind}
              type="button"
              data-panel-button={p.kind}
              className={joinClasses("cz-chip", panelOpen && panelKind === p.kind && "ws-chip-on")}
              onClick={() => openPanel(p.kind)}
            >
              <p.icon size={12} /> {t(p.label)}
            </button>
          ))}
          {panelOpen ? (
            <button
              type="button"
              className="ws-icon-btn"
              title={chatFolded ? t("展开对话列") : t("收起对话列，终端/预览全屏")}
              onClick={() => setChatFolded(!chatFolded)}
            >
              {chatFolded ? <PanelLeftOpen size={14} /> : <PanelLeftClose size={14} />}
            </button>
          ) : null}
        </span>
      </header>
      <div className={joinClasses("bc-body", !panelOpen && "bc-centred")}>
        {panelOpen && chatFolded ? null : chatColumn}
        {panelOpen ? (
          <>
            {chatFolded ? null : <div className="bc-split" onPointerDown={startDrag} />}
            <div className="bc-right" data-right-panel={panelKind}>
              <div className="bc-tabs">
                <span className="bc-tab-row">
                  {PANELS.filter((p) => mounted.has(p.kind) || p.kind === panelKind).map((p) => (
                    <button
                      key={p.kind}
                      type="button"
                      className={joinClasses("ws-chip", p.kind === panelKind && "ws-chip-on")}
                      disabled={p.needsFolder && !folder}
                      onClick={() => showKind(p.kind)}
                    >
                      {t(p.label)}
                    </button>
                  ))}
                </span>
                <button
                  type="button"
                  className="ws-icon-btn"
                  title={t("收起面板")}
                  onClick={() => {
                    setPanelOpen(false);
                    setChatFolded(false);
                  }}
                >
                  <X size={12} />
                </button>
              </div>
              <div className="bc-pane" hidden={panelKind !== "preview"}>
                <PreviewPane item={preview} zoom={zoom} setZoom={setZoom} sendToAgent={pasteToTerminal} />
              </div>
              {mounted.has("terminal") && folder ? (
                <div className="bc-pane" hidden={panelKind !== "terminal"}>
                  <TerminalPanel folder={folder} active={panelOpen && panelKind === "terminal"} onReady={terminalReady} />
                </div>
              ) : null}
              {mounted.has("files") && folder ? (
                <div className="bc-pane" hidden={panelKind !== "files"}>
                  <FilePanel root={folder} active={panelOpen && panelKind === "files"} onPasteToTerminal={pasteToTerminal} onToast={onToast} />
                </div>
              ) : null}
              {mounted.has("browser") ? (
                <div className="bc-pane" hidden={panelKind !== "browser"}>
                  <BrowserPanel panelKey="native-chat" />
                </div>
              ) : null}
            </div>
          </>
        ) : null}
      </div>
    </div>
  );
}

function PreviewPane({
  item,
  zoom,
  setZoom,
  sendToAgent,
}: {
  item: PreviewItem | null;
  zoom: number;
  setZoom: (z: number) => void;
  sendToAgent: (text: string) => void;
}) {
  const { t } = useI18n();
  const send = useRef(sendToAgent);
  send.current = sendToAgent;
  const host = useMemo(() => makePreviewHost((text) => send.current(text)), []);
  if (!item)
    return (
      <div className="bc-empty">
        <p>{t("图片 / 视频 / 网页 / PPT · Word · Excel · PDF 都在这里预览")}</p>
        <p className="ws-muted">{t("让它「画一张…」「做个 PPT…」「整理成表格…」，成果就出现在这里")}</p>
      </div>
    );
  if (item.kind === "image")
    return (
      <div className="bc-preview" data-preview="image">
        <div className="bc-tabs">
          <span>{item.caption || t("预览")}</span>
          <button type="button" className="btn btn-sm" onClick={() => setZoom(Math.max(0.25, zoom - 0.25))}>
            {t("缩小")}
          </button>
          <span>{Math.round(zoom * 100)}%</span>
          <button type="button" className="btn btn-sm" onClick={() => setZoom(Math.min(4, zoom + 0.25))}>
            {t("放大")}
          </button>
          <button type="button" className="btn btn-sm" onClick={() => setZoom(1)}>
            {t("还原")}
          </button>
        </div>
        <img src={item.src} alt={item.caption ?? ""} style={{ transform: `scale(${zoom})`, transformOrigin: "top left" }} />
      </div>
    );
  if (item.kind === "video")
    return (
      <div className="bc-preview" data-preview="video">
        <span>{item.caption || t("视频预览")}</span>
        <video src={item.src} loop autoPlay controls />
      </div>
    );
  if (item.kind === "html")
    return (
      <div className="bc-preview" data-preview="html">
        <span>{item.caption || t("网页预览")}</span>
        <iframe title={item.caption || "preview"} sandbox="allow-scripts" srcDoc={item.html} />
      </div>
    );
  return (
    <div className="bc-preview" data-preview="doc">
      <DocumentPreview host={host} path={item.path} name={item.caption ?? item.path} />
    </div>
  );
}
