// The AI settings page's message line, shown under the page for a moment.
import { useCallback, useEffect, useRef, useState } from "react";
import { staysUntilClosed, type MessageTone, type ToastFn } from "../../components/Outcome";

const MESSAGE_MS = 3000;

export interface PageMessage {
  text: string;
  tone: MessageTone;
}

/** Shows a message; without a tone it claims nothing (a hint). */
export type FlashFn = ToastFn;

/** The message shown (null when none), the function that shows one, and the one that closes it. */
export function usePageMessage(): [PageMessage | null, FlashFn, () => void] {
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
   * and stays 3 s, a warning until it is closed or replaced. A timer clears
   * only its own message, so a message (a failure, say) shown just before an
   * older one's time is up is not wiped out the moment it appears.
   */
  const messageSeq = useRef(0);
  const flash = useCallback((text: string, tone: MessageTone = "hint") => {
    const seq = ++messageSeq.current;
    setMessage({ text, tone });
    if (staysUntilClosed(tone)) return;
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      if (alive.current && messageSeq.current === seq) setMessage(null);
    }, MESSAGE_MS);
    timers.current.add(timer);
  }, []);

  const close = useCallback(() => {
    ++messageSeq.current;
    setMessage(null);
  }, []);

  return [message, flash, close];
}
