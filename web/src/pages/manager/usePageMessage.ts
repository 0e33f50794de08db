// The AI settings page's message line, shown under the page for a moment.
import { useCallback, useEffect, useRef, useState } from "react";

const MESSAGE_MS = 3000;

/**
 * What a message reports, as the code that knew the outcome said it: done,
 * failed, or neither (a hint, a prompt to fill something in). Drawn with its
 * own icon and colour, so a failure never reads as done at a glance.
 */
export type MessageTone = "done" | "failed" | "hint";

export interface PageMessage {
  text: string;
  tone: MessageTone;
}

/** Shows a message; without a tone it claims nothing (a hint). */
export type FlashFn = (text: string, tone?: MessageTone) => void;

/** The message shown (null when none) and the function that shows one. */
export function usePageMessage(): [PageMessage | null, FlashFn] {
  const [message, setMessage] = useState<PageMessage | null>(null);
  const alive = useRef(true);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    alive.current = true;
    const pending = timers.current;
    return () => {
      alive.current = false;
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  /**
   * The page's own message line: a new message replaces the shown one at once
   * and stays 3 s. A timer clears only its own message, so a message (a
   * failure, say) shown just before an older one's time is up is not wiped
   * out the moment it appears.
   */
  const messageSeq = useRef(0);
  const flash = useCallback((text: string, tone: MessageTone = "hint") => {
    const seq = ++messageSeq.current;
    setMessage({ text, tone });
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      if (alive.current && messageSeq.current === seq) setMessage(null);
    }, MESSAGE_MS);
    timers.current.add(timer);
  }, []);

  return [message, flash];
}
