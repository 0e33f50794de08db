// The built-in engine's conversation column: the messages with their tool
// steps and approvals, the expert's or the quick scenes' prompts, the queue of
// messages typed during a turn, and the input with its model and approval
// mode. The turn itself is ./useBuiltinTurn.ts; the panel around it holds the
// input's text so a quick pick lands there whichever engine is shown.
import type { Dispatch, RefObject, SetStateAction } from "react";
import { Loader2, Trash2, X } from "lucide-react";
import { CHAT_MODEL_GROUPS, costWarning } from "../chatModels";
import { useDropZone } from "../dropZones";
import type { Expert } from "../experts/catalog";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { LightMarkdown } from "../markdown";
import { ApprovalCard, NoticeLine, ToolStep } from "./BuiltinChatSteps";
import { lastComponent, MODES } from "./builtinChatOptions";
import type { PreviewItem } from "./builtinTurn";
import { AddFilesButton, MessageInput, QuickScenes, SelectChip, type ComposerMenu } from "./composer";
import { appendMention, appendPaths } from "./files";
import { CopyButton } from "./messageParts";
import type { BestEngine } from "./scenes";
import type { BuiltinTurn } from "./useBuiltinTurn";

export interface BuiltinConversationProps {
  turn: BuiltinTurn;
  expert?: Expert | null;
  folder: string;
  font: number;
  input: string;
  setInput: Dispatch<SetStateAction<string>>;
  model: string;
  setModel: (model: string) => void;
  mode: string;
  setMode: (mode: string) => void;
  menu: ComposerMenu;
  inputRef: RefObject<HTMLTextAreaElement | null>;
  listRef: RefObject<HTMLDivElement | null>;
  onSend: () => void;
  onQuickPick: (template: string, best?: BestEngine) => void;
  onPreviewPath: (raw: string) => void;
  onShowPreview: (p: PreviewItem) => void;
  onPasteToTerminal: (text: string) => void;
  onUseClaude: () => void;
}

export function BuiltinConversation(props: BuiltinConversationProps) {
  const { turn, expert, folder, font, input, setInput, model, setModel, mode, setMode, menu, inputRef, listRef } = props;
  const { onSend, onQuickPick, onPreviewPath, onShowPreview, onPasteToTerminal, onUseClaude } = props;
  const { t } = useI18n();
  const { items, busy, queue } = turn;
  const drop = useDropZone<HTMLDivElement>((paths) => setInput((x) => appendPaths(x, paths)));
  const empty = items.length === 0;
  return (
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
              <button type="button" className="btn btn-sm" onClick={() => onPasteToTerminal("claude")}>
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
          if (item.type === "approval") return <ApprovalCard key={i} item={item} onAnswer={(ok) => turn.answer(item, ok)} />;
          if (item.type === "notice") return <NoticeLine key={i} item={item} />;
          return <ToolStep key={i} item={item} onPreview={(p) => (typeof p === "string" ? onPreviewPath(p) : onShowPreview(p))} />;
        })}
        {busy && items[items.length - 1]?.type !== "text" ? <Loader2 size={14} className="animate-spin" /> : null}
      </div>
      {!empty ? (
        <button type="button" className="bc-note" onClick={onUseClaude}>
          {t("轻助手是直连模型 API 跑的，这一轮没有命令行等价物。想看「对话框底下就是终端」——点这里切到 Claude Code 大脑。")}
        </button>
      ) : null}
      {expert ? (
        <div className="cz-scene-row">
          {expert.quickPrompts.map((q) => (
            <button key={q.label} type="button" className="ws-chip" title={t(q.template)} onClick={() => onQuickPick(t(q.template))}>
              {t(q.label)}
            </button>
          ))}
        </div>
      ) : empty ? (
        <QuickScenes pick={onQuickPick} />
      ) : null}
      {queue.length > 0 ? (
        <div className="bc-queue" data-queue="">
          {t("排队中（本轮完成自动发）:")}
          {queue.map((q, i) => (
            <span key={i} className="ws-chip">
              {q}
              <button type="button" className="ws-icon-btn" onClick={() => turn.dropQueued(i)}>
                <X size={10} />
              </button>
            </span>
          ))}
        </div>
      ) : null}
      <MessageInput
        value={input}
        onChange={setInput}
        onSend={onSend}
        onStop={turn.stop}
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
              options={MODES.map((m) => ({ value: m.id, label: t("权限：{mode}", { mode: t(m.name) }) }))}
              onChange={setMode}
            />
            <button
              type="button"
              className="ws-icon-btn"
              disabled={empty}
              title={t("清空对话（这个会话从头开始）")}
              aria-label={t("清空对话（这个会话从头开始）")}
              onClick={turn.clear}
            >
              <Trash2 size={13} />
            </button>
          </>
        }
        note={t("权限：{mode}", { mode: t(MODES.find((m) => m.id === mode)?.label ?? "") })}
        hint={costWarning(model) ? t(costWarning(model) as string) : null}
      />
    </div>
  );
}
