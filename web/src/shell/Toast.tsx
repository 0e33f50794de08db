// The single toast at the bottom centre: a new one replaces the old one.
import { Sparkles } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";

/** How long a toast shown through onToast stays. */
export const TOAST_MS = 3200;

export interface ToastState {
  text: string | null;
  /** Shows a text; with `clearAfterMs` it is cleared that much later, else it stays until the next toast. */
  show: (text: string, clearAfterMs?: number) => void;
}

export function useToast(): ToastState {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const show = useCallback((next: string, clearAfterMs?: number) => {
    // The timer of a replaced toast must not clear its successor.
    clearTimeout(timer.current);
    timer.current = undefined;
    setText(next);
    if (clearAfterMs !== undefined) {
      timer.current = setTimeout(() => {
        timer.current = undefined;
        setText(null);
      }, clearAfterMs);
    }
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);

  return { text, show };
}

export function Toast({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <div className="shell-toast-wrap">
      <div role="status" className="shell-toast pop animate-fade-in select-text">
        <Sparkles size={14} />
        <span>{text}</span>
      </div>
    </div>
  );
}
