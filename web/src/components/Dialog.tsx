// The one frame every overlay dialog sits in: Escape closes the topmost
// dialog, a press on the backdrop closes it (unless the dialog says not),
// the focus moves into it while it is open and back to what opened it when
// it closes, and content that fails to render shows a small notice with a
// close button instead of taking the whole window down.
import { Component, useEffect, useLayoutEffect, useRef, type ErrorInfo, type HTMLAttributes, type ReactNode } from "react";
import { X } from "lucide-react";
import { reportCrash } from "../boot/reports";
import { useI18n } from "../i18n";

export interface DialogProps extends Omit<HTMLAttributes<HTMLDivElement>, "children"> {
  /** Closes the dialog: Escape, a press on the backdrop and the failure notice's button call it. */
  onClose: () => void;
  /** Whether a press on the backdrop closes the dialog (default true). */
  backdropCloses?: boolean;
  /** The dialog's panel, drawn over the backdrop (the element itself, with className). */
  children?: ReactNode;
}

// Open dialogs, the latest last: Escape belongs to the one on top.
const openDialogs: symbol[] = [];

export function Dialog({ onClose, backdropCloses = true, children, onMouseDown, style, ...overlay }: DialogProps) {
  const frame = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  // Into the dialog on open, back to the opener on close.
  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    frame.current?.focus({ preventScroll: true });
    return () => {
      if (opener && opener.isConnected && opener !== document.body) opener.focus({ preventScroll: true });
    };
  }, []);

  useEffect(() => {
    const me = Symbol("dialog");
    openDialogs.push(me);
    const onKey = (e: KeyboardEvent) => {
      // A control inside that uses Escape itself (an open list) marks the key as handled.
      if (e.key !== "Escape" || e.defaultPrevented || openDialogs[openDialogs.length - 1] !== me) return;
      e.preventDefault();
      close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      openDialogs.splice(openDialogs.indexOf(me), 1);
    };
  }, []);

  return (
    <div
      {...overlay}
      ref={frame}
      tabIndex={-1}
      style={{ outline: "none", ...style }}
      onMouseDown={(e) => {
        onMouseDown?.(e);
        if (!backdropCloses || e.target !== e.currentTarget) return;
        // The press would move the focus away from the opener it goes back to.
        e.preventDefault();
        close.current();
      }}
    >
      <DialogBoundary onClose={() => close.current()}>{children}</DialogBoundary>
    </div>
  );
}

interface BoundaryProps {
  onClose: () => void;
  children?: ReactNode;
}

class DialogBoundary extends Component<BoundaryProps, { error: unknown }> {
  override state: { error: unknown } = { error: null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const stack = error instanceof Error ? error.stack || error.message : String(error);
    reportCrash(error, stack + "\n--- component stack ---" + (info.componentStack ?? ""));
  }

  override render(): ReactNode {
    if (this.state.error === null) return this.props.children;
    return <DialogFailure error={this.state.error} onClose={this.props.onClose} />;
  }
}

function DialogFailure({ error, onClose }: { error: unknown; onClose: () => void }) {
  const { t } = useI18n();
  const message = error instanceof Error ? error.message : String(error);
  return (
    <div
      className="card pop col"
      role="alertdialog"
      aria-label={t("这个窗口出错了")}
      data-dialog-failure=""
      style={{ gap: 8, padding: 16, width: "min(420px, 100%)" }}
    >
      <strong className="text-ink-0">{t("这个窗口出错了")}</strong>
      <span className="text-sm text-ink-2">{t("关掉它就能继续用 Kavio；问题已自动上报。")}</span>
      {message ? (
        <code className="text-xs text-ink-3 select-text" style={{ whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>
          {message}
        </code>
      ) : null}
      <button type="button" className="btn btn-sm" style={{ alignSelf: "flex-end" }} onClick={onClose}>
        <X size={12} />
        {t("关闭")}
      </button>
    </div>
  );
}
