// One session of the workspace: a chat column with an engine switch and a
// work folder, and a preview panel on the right. With the built-in engine the
// panel holds the conversation itself (text, tool steps, approvals); with
// Claude Code or Codex it mounts the agent chat for the same folder.
import { useEffect, useRef, useState } from "react";
import { Bot, Folder, Minus, PanelLeftClose, PanelLeftOpen, Plus, X } from "lucide-react";
import { convertFileSrc, dialogOpen, cmd } from "../bridge";
import { DEFAULT_CHAT_MODEL } from "../chatModels";
import { systemPrompt, type Expert } from "../experts/catalog";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { BrowserPanel } from "../browser/BrowserPanel";
import { FilePanel } from "../files/FilePanel";
import { TerminalPanel, type TerminalPanelHandle } from "../terminal/TerminalPanel";
import { AgentChatPanel } from "./AgentChatPanel";
import { chatShareStyle, dragChatShare } from "./chatSplit";
import { BuiltinConversation } from "./BuiltinConversation";
import { PreviewPane } from "./BuiltinChatSteps";
import { ENGINES, MEDIA, OPEN_APPS, PANELS, VIDEO, folderLabel, type Engine, type PanelKind } from "./builtinChatOptions";
import { FONT_KEY, readFontSize, type PreviewItem } from "./builtinTurn";
import { SelectChip, useComposerMenu } from "./composer";
import { extensionOf, fileKind, parentFolder, resolveInFolder } from "./files";
import { readText, writeText } from "../storage";
import type { BestEngine } from "./scenes";
import { useBuiltinTurn } from "./useBuiltinTurn";

export interface BuiltinChatPanelProps {
  sessionId: string;
  initialWorkspace?: string;
  expert?: Expert | null;
  name?: string;
  onToast: (text: string) => void;
  onInstallClaude?: () => void;
  onStatus?: (status: "running" | "idle" | "error") => void;
}

export function BuiltinChatPanel(props: BuiltinChatPanelProps) {
  const { sessionId, expert, onToast, onStatus, onInstallClaude } = props;
  const { t } = useI18n();
  const [engine, setEngine] = useState<Engine>(expert?.enginePolicy.default ?? "claude");
  const [mode, setMode] = useState("ask");
  const [model, setModel] = useState(DEFAULT_CHAT_MODEL);
  const [input, setInput] = useState("");
  const [folder, setFolder] = useState(props.initialWorkspace ?? "");
  const [font, setFont] = useState(() => readFontSize(readText(FONT_KEY)));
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

  const turn = useBuiltinTurn({ sessionId, expert, model, deviceKey, folder, mode, t, onStatus, onToast, showPreview });
  const { items, busy } = turn;

  useEffect(() => {
    listRef.current?.scrollTo?.({ top: listRef.current.scrollHeight, behavior: "smooth" });
  }, [items, busy]);

  const send = () => {
    const text = input.trim();
    if (!text) return;
    if (!deviceKey) {
      onToast(t("还没拿到设备 Key，稍等一下再试"));
      return;
    }
    setInput("");
    turn.submit(text);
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
      { label: "清空对话", hint: "这个会话从头开始", run: turn.clear },
    ],
    onQuickPick: quickPick,
  });

  const setFontSize = (n: number) => {
    const v = Math.min(22, Math.max(12, n));
    setFont(v);
    writeText(FONT_KEY, String(v));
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
    body = (
      <BuiltinConversation
        turn={turn}
        expert={expert}
        folder={folder}
        font={font}
        input={input}
        setInput={setInput}
        model={model}
        setModel={setModel}
        mode={mode}
        setMode={setMode}
        menu={menu}
        inputRef={inputRef}
        listRef={listRef}
        onSend={send}
        onQuickPick={quickPick}
        onPreviewPath={(p) => void previewPath(p)}
        onShowPreview={showPreview}
        onPasteToTerminal={pasteToTerminal}
        onUseClaude={() => setEngine("claude")}
      />
    );
  }

  const chatColumn = (
    <div className={joinClasses("bc-column", panelOpen && "chat-split-main")} style={panelOpen ? chatShareStyle(ratio) : undefined}>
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

  const startDrag = (e: React.PointerEvent<HTMLDivElement>) =>
    dragChatShare(e, e.currentTarget.parentElement, (share) => setRatio(Math.min(0.78, Math.max(0.3, share))));

  return (
    <div className="bc-panel chat-split-host" data-builtin-chat={sessionId} data-engine={engine}>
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
      <div className={joinClasses("bc-body chat-split", !panelOpen && "bc-centred")}>
        {panelOpen && chatFolded ? null : chatColumn}
        {panelOpen ? (
          <>
            {chatFolded ? null : <div className="bc-split chat-split-bar" onPointerDown={startDrag} />}
            <div className="bc-right chat-split-side" data-right-panel={panelKind}>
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
