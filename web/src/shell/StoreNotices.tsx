// Kavio's own files that could not be read and were kept aside under another
// name (a providers.json broken by a hand edit, say), and how work went that
// ended while the app was closed (an install left to its package manager):
// the back end tells the page once per file, and the page shows each one
// once, also across reloads, until the user closes it.
import { CircleCheck, CircleX, TriangleAlert, X } from "lucide-react";
import { useEffect, useState } from "react";
import { listen } from "../bridge";
import { useI18n } from "../i18n";
import { readArray, writeJson } from "../storage";
import "./storeNotices.css";

export const STORE_SET_ASIDE_EVENT = "kavio:store_set_aside";

/** The kept files already shown, newest last. */
export const SEEN_SET_ASIDE_KEY = "kavio.setAsideSeen";
const SEEN_MAX = 100;

export interface SetAsideNotice {
  store: string;
  kept: string;
  /** The kept file's full path: what tells one notice from another. */
  path: string;
  at: number;
  /** "warning" for a file kept aside; "done" or "failed" for work that ended while the app was closed. */
  tone: NoticeTone;
  warning: string;
}

export type NoticeTone = "warning" | "done" | "failed";

const TONE_ICON = {
  warning: <TriangleAlert size={16} className="text-warning" aria-hidden />,
  done: <CircleCheck size={16} className="text-success" aria-hidden />,
  failed: <CircleX size={16} className="text-danger" aria-hidden />,
} as const;

function readNotice(payload: unknown): SetAsideNotice | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.path !== "string" || p.path === "" || typeof p.warning !== "string") return null;
  return {
    store: typeof p.store === "string" ? p.store : "",
    kept: typeof p.kept === "string" ? p.kept : "",
    path: p.path,
    at: typeof p.at === "number" ? p.at : 0,
    tone: p.tone === "done" || p.tone === "failed" ? p.tone : "warning",
    warning: p.warning,
  };
}

/** Marks a kept file as shown; false when it was shown before. */
function firstShowing(path: string): boolean {
  const seen = readArray<unknown>(SEEN_SET_ASIDE_KEY).filter((p): p is string => typeof p === "string");
  if (seen.includes(path)) return false;
  writeJson(SEEN_SET_ASIDE_KEY, [...seen, path].slice(-SEEN_MAX));
  return true;
}

export function StoreNotices() {
  const { t } = useI18n();
  const [notices, setNotices] = useState<SetAsideNotice[]>([]);

  useEffect(() => {
    const subscription = listen(STORE_SET_ASIDE_EVENT, (e) => {
      const notice = readNotice(e.payload);
      if (!notice || !firstShowing(notice.path)) return;
      setNotices((shown) => [...shown, notice]);
    }).catch(() => () => {});
    return () => void subscription.then((unlisten) => unlisten());
  }, []);

  if (notices.length === 0) return null;
  return (
    <div className="store-notices">
      {notices.map((notice) => (
        <div
          key={notice.path}
          role="alert"
          className={`store-notice store-notice-${notice.tone} pop animate-fade-in select-text`}
          data-tone={notice.tone}
        >
          {TONE_ICON[notice.tone]}
          <span className="store-notice-text">{t(notice.warning)}</span>
          <button
            type="button"
            className="btn btn-ghost btn-xs"
            title={t("知道了")}
            aria-label={t("知道了")}
            onClick={() => setNotices((shown) => shown.filter((n) => n.path !== notice.path))}
          >
            <X size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
