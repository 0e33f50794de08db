// The cards inside the assistant's conversation: the machine check, an
// install log and the link tests.
import { Check, X } from "lucide-react";
import { useEffect, useRef } from "react";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import type { LinkTest } from "./assistant";
import type { Balance, CmdProbe, StackDetect } from "./model";

function Row({ label, found, detail }: { label: string; found: boolean; detail: string }) {
  return (
    <div className={joinClasses("setup-detect-row", !found && "is-missing")}>
      {found ? <Check size={13} className="text-success" /> : <X size={13} className="text-danger" />}
      <span className="setup-detect-label">{label}</span>
      <span className="setup-detect-value">{detail}</span>
    </div>
  );
}

export function DetectCard({ detect }: { detect: StackDetect }) {
  const { t } = useI18n();
  const probe = (p: CmdProbe | undefined) => ({
    found: p?.found === true,
    detail: p?.found ? (p.version ?? "") : t("未检测到"),
  });
  const app = (present: boolean) => ({ found: present, detail: present ? t("已安装") : t("未检测到") });
  const rows: Array<[string, { found: boolean; detail: string }]> = [
    ["Node.js", probe(detect.node)],
    ["npm", probe(detect.npm)],
    ["Claude Code", probe(detect.claude)],
    ["Codex CLI", probe(detect.codex)],
    [t("Codex 桌面版"), app(detect.codex_app === true)],
    ["Git", probe(detect.git)],
    [t("Claude 桌面版"), app(detect.claude_desktop === true)],
  ];
  return (
    <div className="setup-card" data-card="detect">
      <div className="setup-card-title">{t("电脑体检结果")}</div>
      <div className="setup-detect-grid">
        {rows.map(([label, r]) => (
          <Row key={label} label={label} found={r.found} detail={r.detail} />
        ))}
      </div>
    </div>
  );
}

export function LogCard({ log, done, ok }: { log: string[]; done: boolean; ok: boolean }) {
  const { t } = useI18n();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [log]);
  const title = !done ? t("正在安装…") : ok ? t("安装日志（成功）") : t("安装日志（失败）");
  return (
    <div
      className={joinClasses("setup-card", "setup-log", done && (ok ? "is-ok" : "is-failed"))}
      data-card="log"
      data-done={done ? (ok ? "ok" : "failed") : "running"}
    >
      <div className="setup-card-title">{title}</div>
      <div ref={box} className="setup-log-box font-mono select-text">
        {log.length === 0 ? (
          <div className="setup-log-empty">{t("等待输出…")}</div>
        ) : (
          log.map((line, i) => (
            <div
              key={i}
              className={joinClasses(
                "setup-log-line",
                line.startsWith("▶") && "is-step",
                line.startsWith("✦") && "is-verify",
              )}
            >
              {line}
            </div>
          ))
        )}
      </div>
    </div>
  );
}

export function TestCard({ tests, balance }: { tests: LinkTest[]; balance: Balance | null }) {
  const { t } = useI18n();
  return (
    <div className="setup-card setup-tests" data-card="tests">
      {tests.map((test, i) => (
        <div key={i} data-ok={test.result.ok ? "1" : "0"}>
          <div className="row setup-test-head">
            {test.result.ok ? <Check size={14} className="text-success" /> : <X size={14} className="text-danger" />}
            <span>{test.label(t)}</span>
            {typeof test.result.latency_ms === "number" ? (
              <span className="setup-test-ms font-mono">{test.result.latency_ms}ms</span>
            ) : null}
          </div>
          <div className={joinClasses("setup-test-body select-text", !test.result.ok && "text-danger")}>
            {test.result.ok
              ? t("模型回话：「{reply}」", { reply: test.result.reply ?? "" })
              : (test.result.error ?? "")}
          </div>
        </div>
      ))}
      {balance?.text ? (
        <div className="setup-test-balance">
          {t("zeplon云余额：")}
          <b>{balance.text}</b>
        </div>
      ) : null}
    </div>
  );
}
