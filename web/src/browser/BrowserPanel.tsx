// Drives the application's separate browser window for one key: an address
// field, navigation buttons, the common local development ports and recent
// addresses.
import { useCallback, useEffect, useState, type ReactElement } from "react";
import { ArrowLeft, ArrowRight, ExternalLink, Focus, RotateCw, X } from "lucide-react";
import { cmd } from "../bridge";
import { useI18n } from "../i18n";
import { DEV_PORTS, loopbackPort, pushRecent, readRecent, withScheme } from "./address";

export const POLL_MS = 4000;

export interface BrowserPanelProps {
  panelKey: string;
}

type NavAction = "back" | "forward" | "reload" | "focus" | "external" | "close";

export function BrowserPanel({ panelKey }: BrowserPanelProps) {
  const { t } = useI18n();
  const label = `browser-${panelKey}`;
  const [field, setField] = useState("http://localhost:3000");
  const [current, setCurrent] = useState("");
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [alive, setAlive] = useState<Record<number, boolean>>({});
  const [recent, setRecent] = useState<string[]>(() => readRecent());

  useEffect(() => {
    let live = true;
    const poll = () => {
      cmd.browser_open<boolean>({ label }).then(
        (v) => live && setOpen(v === true),
        () => live && setOpen(false),
      );
      for (const port of DEV_PORTS) {
        cmd.preview_port_alive<boolean>({ port }).then(
          (v) => live && setAlive((a) => ({ ...a, [port]: v === true })),
          () => {},
        );
      }
    };
    poll();
    const timer = setInterval(poll, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [label]);

  const openAddress = useCallback(
    async (text: string) => {
      const address = withScheme(text);
      if (!address) return;
      setError("");
      setBusy(true);
      try {
        let url: URL;
        try {
          url = new URL(address);
        } catch {
          setError(t("这个地址看不懂，检查一下拼写"));
          return;
        }
        const port = loopbackPort(url);
        if (port != null) {
          const up = await cmd.preview_port_alive<boolean>({ port }).catch(() => true);
          if (up === false) {
            setError(t("本机 {port} 端口上没有服务在跑 —— 先让 AI 把开发服务器起起来（比如 npm run dev），起好了再点预览。", { port }));
            return;
          }
        }
        try {
          await cmd.open_browser({ url: address, label });
        } catch (e) {
          setError(String(e));
          return;
        }
        setField(address);
        setCurrent(address);
        setRecent((list) => pushRecent(list, address));
        setOpen(true);
      } finally {
        setBusy(false);
      }
    },
    [label, t],
  );

  const nav = (action: NavAction) => {
    const url = action === "external" ? current || field.trim() : null;
    cmd.browser_nav<boolean>({ label, action, url }).then(
      (ok) => {
        if (ok === false && action !== "external") setOpen(false);
        if (action === "close") {
          setOpen(false);
          setCurrent("");
        }
      },
      (e) => setError(String(e)),
    );
  };

  const navButton = (action: NavAction, title: string, icon: ReactElement, disabled: boolean) => (
    <button type="button" className="btn btn-ghost btn-xs" title={t(title)} aria-label={t(title)} disabled={disabled} onClick={() => nav(action)}>
      {icon}
    </button>
  );

  return (
    <div className="col" data-browser-panel={panelKey} style={{ gap: 10, padding: 10 }}>
      <div className="row" style={{ gap: 6 }}>
        <input
          className="input"
          style={{ flex: 1 }}
          value={field}
          placeholder={t("http://localhost:3000 或 https://…")}
          onChange={(e) => setField(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void openAddress(field);
          }}
        />
        <button type="button" className="btn btn-primary btn-sm" disabled={busy} onClick={() => void openAddress(field)}>
          {busy ? t("打开中…") : t("打开")}
        </button>
      </div>
      <div className="row" style={{ gap: 4, alignItems: "center" }}>
        {navButton("back", "后退", <ArrowLeft size={14} />, !open)}
        {navButton("forward", "前进", <ArrowRight size={14} />, !open)}
        {navButton("reload", "刷新", <RotateCw size={14} />, !open)}
        {navButton("focus", "把浏览器窗口叫到前面来", <Focus size={14} />, !open)}
        {navButton("external", "在系统浏览器里打开（要登录/支付时用这个）", <ExternalLink size={14} />, !current && !field.trim())}
        {navButton("close", "关掉浏览器窗口", <X size={14} />, !open)}
        <span className="text-xs" data-window-open={open ? "1" : "0"}>
          {open ? t("窗口开着") : t("窗口未开")}
        </span>
      </div>
      <div className="text-xs" style={{ opacity: 0.7 }}>
        {t("页面在独立窗口里显示（localhost 也能开）；上面这排按钮控制那个窗口。")}
      </div>
      <div className="text-sm">{t("本机开发端口")}</div>
      <div className="row" style={{ gap: 6, flexWrap: "wrap" }}>
        {DEV_PORTS.map((port) => (
          <button
            key={port}
            type="button"
            className="btn btn-ghost btn-xs"
            disabled={busy}
            data-port={port}
            title={alive[port] ? t("在跑，点了直接开") : t("这个端口上没服务 —— 先让 AI 起开发服务器")}
            onClick={() => void openAddress(`http://localhost:${port}`)}
          >
            <span className="term-dot" style={{ background: alive[port] ? "#22c55e" : "#9ca3af", display: "inline-block", width: 7, height: 7, borderRadius: "50%" }} /> {port}
          </button>
        ))}
      </div>
      {recent.length > 0 ? (
        <>
          <div className="text-sm">{t("最近打开")}</div>
          <div className="col" style={{ gap: 2 }}>
            {recent.map((u) => (
              <button key={u} type="button" className="btn btn-ghost btn-xs" style={{ justifyContent: "flex-start" }} disabled={busy} onClick={() => void openAddress(u)}>
                {u}
              </button>
            ))}
          </div>
        </>
      ) : null}
      {error ? (
        <div className="text-xs" role="alert" style={{ color: "#ef4444" }}>
          {error}
        </div>
      ) : null}
    </div>
  );
}
