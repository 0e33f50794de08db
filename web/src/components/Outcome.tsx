// How the page reports the outcome of something the user asked for, wherever
// it does (a page's message line, the shell's toast): its own icon, colour
// and role per outcome, so a failure or a warning never reads as done at a
// glance, and a screen reader hears failures and warnings at once.
import type { ReactNode } from "react";
import { CircleCheck, CircleX, Info, TriangleAlert, X } from "lucide-react";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import "./outcome.css";

/**
 * What a message reports, as the code that knew the outcome said it: done,
 * failed, done with something the user should read (a warning), or neither
 * (a hint, a prompt to fill something in).
 */
export type MessageTone = "done" | "failed" | "warning" | "hint";

/** Shows a message; without a tone it claims nothing (a hint). */
export type ToastFn = (text: string, tone?: MessageTone) => void;

/** A warning stays until the user has read it: it is not cleared by a timer. */
export function staysUntilClosed(tone: MessageTone | undefined): boolean {
  return tone === "warning";
}

export interface OutcomeLineProps {
  tone: MessageTone;
  /** The text; a line break starts a new line. */
  text: string;
  className?: string;
  testId?: string;
  /** The icon of a hint (a neutral info mark unless given). */
  hintIcon?: ReactNode;
  /** Closes a message that stays until it is closed (staysUntilClosed). */
  onClose?: () => void;
}

export function OutcomeLine({ tone, text, className, testId, hintIcon, onClose }: OutcomeLineProps) {
  const { t } = useI18n();
  const alert = tone === "failed" || tone === "warning";
  return (
    <div
      className={joinClasses("row outcome", className)}
      role={alert ? "alert" : "status"}
      data-testid={testId}
      data-tone={tone}
    >
      {tone === "done" ? (
        <CircleCheck size={14} className="outcome-icon text-success" aria-label={t("成功")} />
      ) : tone === "failed" ? (
        <CircleX size={14} className="outcome-icon text-danger" aria-label={t("失败")} />
      ) : tone === "warning" ? (
        <TriangleAlert size={14} className="outcome-icon text-warning" aria-label={t("注意")} />
      ) : (
        (hintIcon ?? <Info size={14} className="outcome-icon text-ink-3" aria-hidden />)
      )}
      <span className="select-text outcome-text">{text}</span>
      {onClose && staysUntilClosed(tone) ? (
        <button type="button" className="btn btn-ghost btn-xs outcome-close" title={t("关闭")} aria-label={t("关闭")} onClick={onClose}>
          <X size={12} />
        </button>
      ) : null}
    </div>
  );
}
