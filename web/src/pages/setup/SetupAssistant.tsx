// The conversational install assistant of the setup view: the chat, its
// cards, the question buttons and the key field. A new assistant is mounted
// for every setup run, so each run starts from the beginning.
import { Bot, ExternalLink, Loader2 } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { openUrl } from "../../bridge";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import { createStore, useStore } from "../../store";
import { SetupAssistant as Script, type AssistantState, type Message } from "./assistant";
import { DetectCard, LogCard, TestCard } from "./cards";
import { isWindowsAgent } from "./model";
import "./setup.css";

export interface SetupAssistantProps {
  /** A tool id, "all" or null. */
  preselect: string | null;
  /** The tools refresh, after each successful install and at the end. */
  onFinished?: () => void;
  /** Switches to the workspace. */
  onGoWorkspace?: () => void;
}

/** What is drawn before the script has started. */
const EMPTY = createStore<AssistantState>({ messages: [], choices: null, busy: false, keyField: null, provider: null });

function Bubble({ message }: { message: Message }) {
  const { t } = useI18n();
  switch (message.kind) {
    case "user":
      return (
        <div className="setup-msg setup-msg-user" data-kind="user">
          <div className="setup-bubble setup-bubble-user select-text">{message.text(t)}</div>
        </div>
      );
    case "bot":
      return (
        <div className="setup-msg" data-kind="bot">
          <span className="setup-bot-icon" aria-hidden>
            <Bot size={14} />
          </span>
          <div className="setup-bubble setup-bubble-bot select-text">{message.text(t)}</div>
        </div>
      );
    case "detect":
      return (
        <div className="setup-msg setup-msg-card" data-kind="detect">
          <DetectCard detect={message.detect} />
        </div>
      );
    case "log":
      return (
        <div className="setup-msg setup-msg-card" data-kind="log">
          <LogCard log={message.log} done={message.logDone} ok={message.logOk} />
        </div>
      );
    case "tests":
      return (
        <div className="setup-msg setup-msg-card" data-kind="tests">
          <TestCard tests={message.tests} balance={message.balance} />
        </div>
      );
  }
}

export default function SetupAssistant({ preselect, onFinished, onGoWorkspace }: SetupAssistantProps) {
  const { t } = useI18n();
  const finishedRef = useRef(onFinished);
  finishedRef.current = onFinished;
  const goRef = useRef(onGoWorkspace);
  goRef.current = onGoWorkspace;

  const [script, setScript] = useState<Script | null>(null);
  useEffect(() => {
    const s = new Script({
      preselect,
      onFinished: () => finishedRef.current?.(),
      onGoWorkspace: onGoWorkspace ? () => goRef.current?.() : undefined,
      windows: isWindowsAgent(),
      openUrl: (url) => openUrl(url),
    });
    setScript(s);
    void s.start().catch((e) => console.error("[setup] 装机向导异常：", e));
    return () => s.stop();
    // One script per mounted assistant: the root mounts a new one for every run.
  }, []);

  const state = useStore(script?.store ?? EMPTY);
  const [keyText, setKeyText] = useState("");
  const chat = useRef<HTMLDivElement>(null);

  // The conversation follows its end; the page around it stays where the user put it.
  useEffect(() => {
    const el = chat.current;
    if (el && typeof el.scrollTo === "function") el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, [state.messages, state.choices, state.keyField]);

  useEffect(() => {
    if (!state.keyField) setKeyText("");
  }, [state.keyField]);

  const submitKey = () => {
    if (keyText.trim() === "") return;
    script?.submitKey(keyText);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submitKey();
    }
  };

  return (
    <section className="card setup-assistant" data-testid="setup-assistant">
      <header className="row setup-assistant-head">
        <span className="setup-bot-icon">
          <Bot size={15} />
        </span>
        <div className="col grow setup-assistant-names">
          <span className="setup-assistant-title">{t("对话式安装向导")}</span>
          <span className="setup-assistant-sub">AI Setup</span>
        </div>
        {state.busy ? <Loader2 size={16} className="animate-spin text-accent" aria-label={t("处理中…")} /> : null}
      </header>
      <div ref={chat} className="setup-chat" role="log" aria-live="polite">
        {state.messages.map((m) => (
          <Bubble key={m.id} message={m} />
        ))}
        {state.choices ? (
          <div className="setup-choices" data-testid="setup-choices">
            {state.choices.map((c) => (
              <button
                key={c.value}
                type="button"
                className={joinClasses(
                  "btn btn-sm",
                  c.tone === "gold" && "btn-primary",
                  c.tone === "plain" && "btn-ghost setup-choice-plain",
                )}
                data-tone={c.tone}
                onClick={() => script?.choose(c.value)}
              >
                {c.label(t)}
              </button>
            ))}
          </div>
        ) : null}
        {state.keyField ? (
          <div className="setup-key" data-testid="setup-key">
            <div className="row setup-key-row">
              <input
                className="input grow font-mono"
                type="password"
                autoComplete="off"
                spellCheck={false}
                autoFocus
                placeholder={state.keyField.placeholder(t)}
                value={keyText}
                onChange={(e) => setKeyText(e.target.value)}
                onKeyDown={onKeyDown}
                aria-label={t("API Key")}
              />
              <button type="button" className="btn btn-primary btn-sm" onClick={submitKey} disabled={keyText.trim() === ""}>
                {t("确定")}
              </button>
            </div>
            {state.keyField.link ? (
              <button
                type="button"
                className="setup-key-link"
                onClick={() => script?.openLink(state.keyField!.link!.url)}
              >
                <ExternalLink size={12} />
                {state.keyField.link.label(t)}
              </button>
            ) : null}
          </div>
        ) : null}
      </div>
    </section>
  );
}
