// "要配哪些？": which AI tools get the cloud provider written into them. Rows
// for the tools found on this machine; a tool on the user's own key starts
// unticked, and an unticked tool is not touched at all.
import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { cmd } from "../../bridge";
import { Dialog } from "../../components/Dialog";
import { ToolIcon } from "../../components/ToolIcon";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import type { DriverStatus } from "../types";

/** The driver status members the dialog reads. */
export interface FullDriverStatus extends DriverStatus {
  claude_base?: string | null;
  claude_model?: string | null;
  codex_provider?: string | null;
  codex_model?: string | null;
  clawx_installed?: boolean;
  clawx_model?: string | null;
  hermes_installed?: boolean;
  hermes_model?: string | null;
}

interface StackReply {
  claude?: { found?: boolean } | null;
  codex?: { found?: boolean } | null;
}

export interface DriverRow {
  id: "claude" | "codex" | "clawx" | "hermes";
  label: string;
  icon: string;
  /** What it is configured with now, or null. */
  current: string | null;
  /** The own-key mark (Chinese source), or null. */
  mark: string | null;
}

/** The rows for what was detected, in their fixed order. */
export function driverRows(stack: StackReply | null, driver: FullDriverStatus | null): DriverRow[] {
  const rows: DriverRow[] = [];
  const d = driver ?? {};
  const text = (v: string | null | undefined) => (v ? v : null);
  if (stack?.claude?.found) {
    rows.push({
      id: "claude",
      label: "Claude Code",
      icon: "claude",
      current: text(d.claude_base),
      mark: d.claude_own_key ? "你在用自己的 Key / 官方登录" : null,
    });
  }
  if (stack?.codex?.found) {
    rows.push({
      id: "codex",
      label: "Codex",
      icon: "openai",
      current: text(d.codex_provider),
      mark: d.codex_own_key ? "你在用自己的 Key / ChatGPT 登录" : null,
    });
  }
  if (d.clawx_installed) rows.push({ id: "clawx", label: "ClawX / OpenClaw", icon: "clawx", current: text(d.clawx_model), mark: null });
  if (d.hermes_installed) rows.push({ id: "hermes", label: "Hermes", icon: "hermes", current: text(d.hermes_model), mark: null });
  return rows;
}

export interface DriverDialogProps {
  driver: FullDriverStatus | null;
  onClose: () => void;
  /** Called with the ticked ids on confirm. */
  onApply: (targets: string[]) => void;
}

export default function DriverDialog({ driver, onClose, onApply }: DriverDialogProps) {
  const { t } = useI18n();
  const [rows, setRows] = useState<DriverRow[] | null>(null);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(() => new Set());

  useEffect(() => {
    let open = true;
    cmd
      .detect_stack<StackReply>()
      .catch(() => null)
      .then((stack) => {
        // A reply that arrives after the dialog closed is dropped.
        if (!open) return;
        const next = driverRows(stack, driver);
        setRows(next);
        setTicked(new Set(next.filter((r) => !r.mark).map((r) => r.id)));
      });
    return () => {
      open = false;
    };
    // Detected once per opening; a later driver refresh does not rebuild the ticks.
  }, []);

  const toggle = (id: string) =>
    setTicked((now) => {
      const next = new Set(now);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const chosen = (rows ?? []).filter((r) => ticked.has(r.id)).map((r) => r.id);

  return (
    <Dialog className="flow-overlay" onClose={onClose}>
      <div className="card pop flow-dialog animate-fade-in" role="dialog" aria-label={t("要配哪些？")} data-dialog="driver">
        <div className="flow-dialog-head">
          <div className="grow">
            <h2 className="flow-dialog-title">{t("要配哪些？")}</h2>
            <p className="text-xs text-ink-3" style={{ margin: "4px 0 0" }}>
              {t("勾上的会被写入zeplon云配置，没勾的一个字节都不动。")}
            </p>
          </div>
          <button type="button" className="shell-icon-btn" title={t("关闭")} onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="flow-dialog-body">
          {rows === null ? (
            <p className="text-sm text-ink-3">{t("正在看这台机器上装了哪些…")}</p>
          ) : rows.length === 0 ? (
            <p className="text-sm text-ink-3">{t("这台机器上还没装 AI 工具 —— 先去装机向导装一个吧。")}</p>
          ) : (
            rows.map((row) => (
              <label key={row.id} className={joinClasses("flow-row", ticked.has(row.id) && "flow-row-checked")} data-target={row.id}>
                <input type="checkbox" checked={ticked.has(row.id)} onChange={() => toggle(row.id)} />
                <ToolIcon tool={row.icon} size={22} />
                <span className="grow col" style={{ gap: 2 }}>
                  <span className="text-sm text-ink-0 font-bold">{row.label}</span>
                  <span className="text-xs text-ink-3 truncate">
                    {row.current ? t("已配：{v}", { v: row.current }) : t("未配置")}
                  </span>
                </span>
                {row.mark ? (
                  <span className="badge badge-warning flow-mark-badge" title={t("默认不动你自己配好的")}>
                    {t(row.mark)}
                  </span>
                ) : null}
              </label>
            ))
          )}
        </div>
        <div className="flow-dialog-foot">
          <button type="button" className="btn btn-sm" onClick={onClose}>
            {t("取消")}
          </button>
          <button
            type="button"
            className="btn btn-sm btn-primary"
            data-action-id="runtime.driver.apply_everywhere"
            disabled={chosen.length === 0}
            onClick={() => onApply(chosen)}
          >
            {chosen.length === 0 ? t("请至少勾一个") : t("配置这 {n} 个", { n: chosen.length })}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
