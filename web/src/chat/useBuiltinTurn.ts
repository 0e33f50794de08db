// The built-in engine's conversation: the items (kept in local storage per
// session), whether a turn runs, and the messages typed meanwhile. All of it is
// one store, read at once by the turn's event handler; a queued message is
// handed to the next render as `next` and sent from there with the settings of
// that moment.
import { useEffect } from "react";
import { Channel, cmd, convertFileSrc } from "../bridge";
import { systemPrompt, type Expert } from "../experts/catalog";
import type { TranslateFn } from "../i18n";
import { readArray, writeText } from "../storage";
import { useLocalStore } from "../store";
import { applyChatEvent, chatHistoryText, turnMessages, type ApprovalItem, type ChatEvent, type ChatItem, type PreviewItem } from "./builtinTurn";

interface TurnState {
  items: ChatItem[];
  busy: boolean;
  queue: string[];
  /** A queued message whose turn has come, sent by the next render. */
  next: string | null;
}

export interface TurnSettings {
  sessionId: string;
  expert: Expert | null | undefined;
  model: string;
  deviceKey: string;
  folder: string;
  mode: string;
  t: TranslateFn;
  onStatus?: (status: "running" | "idle" | "error") => void;
  onToast: (text: string) => void;
  showPreview: (p: PreviewItem) => void;
}

export interface BuiltinTurn {
  items: ChatItem[];
  busy: boolean;
  queue: string[];
  /** Sends at once, or queues the text while a turn runs. */
  submit: (text: string) => void;
  stop: () => void;
  answer: (item: ApprovalItem, approved: boolean) => void;
  clear: () => void;
  dropQueued: (index: number) => void;
}

function historyKey(sessionId: string): string {
  return "kavio.chat." + sessionId;
}

export function useBuiltinTurn(settings: TurnSettings): BuiltinTurn {
  const { sessionId, expert, model, deviceKey, folder, mode, t, onStatus, onToast, showPreview } = settings;
  const [{ items, busy, queue, next }, turn] = useLocalStore<TurnState>(() => ({
    items: readArray<ChatItem>(historyKey(sessionId)),
    busy: false,
    queue: [],
    next: null,
  }));

  useEffect(() => {
    writeText(historyKey(sessionId), chatHistoryText(items));
  }, [items, sessionId]);

  const update = (nextItems: ChatItem[]) => turn.set({ items: nextItems });

  const sendText = async (text: string) => {
    const withUser: ChatItem[] = [...turn.get().items, { type: "text", role: "user", content: text }];
    turn.set({ items: withUser, busy: true });
    onStatus?.("running");
    const channel = new Channel<ChatEvent>((e) => {
      const step = applyChatEvent(turn.get().items, e);
      update(step.items);
      if (step.preview?.kind === "image") showPreview({ kind: "image", src: step.preview.src });
      if (step.preview?.kind === "video")
        showPreview({ kind: "video", src: convertFileSrc(step.preview.path), caption: t("生成的视频") });
      if (step.done) {
        turn.set({ busy: false });
        onStatus?.(step.done.error ? "error" : "idle");
        if (step.done.error) onToast(t(step.done.message));
        const [first, ...rest] = turn.get().queue;
        if (first !== undefined) turn.set({ queue: rest, next: first });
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
      turn.set({ busy: false });
      onStatus?.("error");
      onToast(t("对话启动失败: {e}", { e: String(e) }));
    }
  };

  useEffect(() => {
    if (next === null) return;
    turn.set({ next: null });
    void sendText(next);
    // Only a new queued message starts a send; the settings are this render's.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [next]);

  return {
    items,
    busy,
    queue,
    submit(text) {
      if (turn.get().busy) turn.set((s) => ({ queue: [...s.queue, text] }));
      else void sendText(text);
    },
    stop() {
      cmd.chat_interrupt({ taskId: sessionId }).catch(() => {});
      turn.set({ busy: false });
      onStatus?.("idle");
    },
    answer(item, approved) {
      cmd.chat_approve({ approvalId: item.id, approved }).catch(() => {});
      update(turn.get().items.map((x) => (x === item ? { ...item, decided: approved ? "approved" : "rejected" } : x)));
    },
    clear: () => update([]),
    dropQueued: (index) => turn.set((s) => ({ queue: s.queue.filter((_, j) => j !== index) })),
  };
}
