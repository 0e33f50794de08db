// The single toast at the bottom centre: a new one replaces the old one.
import { Sparkles } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { OutcomeLine, type MessageTone } from "../components/Outcome";

/** How long a toast shown through onToast stays. */
export const TOAST_MS = 3200;

/** The toast shown: its text and, when its sender knew one, its outcome. */
export interface ToastMessage {
  text: string;
  tone?: MessageTone;
}

export interface ToastState {
  toast: ToastMessage | null;
  /** Shows a text; with `clearAfterMs` it is cleared that much later, else it stays until the next toast. */
  show: (text: string, clearAfterMs?: number, tone?: MessageTone) => void;
  /** Clears the toast shown. */
  close: () => void;
}

export function useToast(): ToastState {
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const show = useCallback((text: string, clearAfterMs?: number, tone?: MessageTone) => {
    // The timer of a replaced toast must not clear its successor.
    clearTimeout(timer.current);
    timer.current = undefined;
    setToast({ text, tone });
    if (clearAfterMs !== undefined) {
      timer.current = setTimeout(() => {
        timer.current = undefined;
        setToast(null);
      }, clearAfterMs);
    }
  }, []);

  const close = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = undefined;
    setToast(null);
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);

  return { toast, show, close };
}

/**
 * The band at the foot of the main area where the toast, the install
 * progress and the pages' own message lines show. It takes its own room
 * below the page while it holds something, rather than lying over it: over
 * the page a toast would cover whatever control scrolled or stood beneath it
 * (the chat's send row, the sidebar's language switch at a narrow window)
 * for as long as it shows.
 */
export function NoticeBand({ children, bandRef }: { children: ReactNode; bandRef?: (el: HTMLDivElement | null) => void }) {
  // Empty, it takes no room (:empty in the sheet).
  return (
    <div ref={bandRef} className="shell-notices">
      {children}
    </div>
  );
}

/** The notice band's element, for the pages below the shell (InNoticeBand). */
export const NoticeBandContext = createContext<HTMLElement | null>(null);

/** Shows a page's own message line in the notice band; in place when the page stands outside the shell. */
export function InNoticeBand({ children }: { children: ReactNode }) {
  const band = useContext(NoticeBandContext);
  return band ? createPortal(children, band) : <>{children}</>;
}

/** A toast with an outcome is drawn as the pages draw their messages; one that stays can be closed. */
export function Toast({ toast, onClose }: { toast: ToastMessage | null; onClose?: () => void }) {
  if (!toast || !toast.text) return null;
  return (
    <div className="shell-toast-wrap">
      <OutcomeLine
        tone={toast.tone ?? "hint"}
        text={toast.text}
        className="shell-toast pop animate-fade-in select-text"
        hintIcon={<Sparkles size={14} className="shell-toast-mark" />}
        onClose={onClose}
      />
    </div>
  );
}
