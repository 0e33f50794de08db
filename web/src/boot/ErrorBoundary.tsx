// The outermost guard: a render error anywhere below shows a fixed, bilingual
// crash screen (it must work when the application itself is broken) and is
// reported once.
import { Component, type CSSProperties, type ErrorInfo, type ReactNode } from "react";
import { copyText } from "../lib/ui";
import { reportCrash } from "./reports";

interface Props {
  children?: ReactNode;
}

interface State {
  error: unknown;
  info: string;
}

const layer: CSSProperties = {
  position: "fixed",
  inset: 0,
  zIndex: 999999,
  background: "#0b0e16",
  color: "#e6e8ef",
  font: "13px/1.6 system-ui, -apple-system, 'Segoe UI', sans-serif",
  padding: "40px 32px",
  overflow: "auto",
};

const reloadButton: CSSProperties = {
  background: "#3b82f6",
  color: "#fff",
  fontWeight: 700,
  border: "none",
  borderRadius: 8,
  padding: "8px 16px",
  cursor: "pointer",
};

const copyButton: CSSProperties = {
  background: "transparent",
  color: "#e6e8ef",
  border: "1px solid #2a2f3e",
  borderRadius: 8,
  padding: "8px 16px",
  cursor: "pointer",
};

const pre: CSSProperties = {
  background: "#0f131d",
  border: "1px solid #1e2430",
  borderRadius: 8,
  padding: 14,
  color: "#c3c8d8",
  whiteSpace: "pre-wrap",
  wordBreak: "break-word",
  overflowWrap: "anywhere",
  maxHeight: "50vh",
  overflow: "auto",
  marginTop: 16,
};

function text(value: unknown): string {
  try {
    return String(value);
  } catch {
    return "[unprintable]";
  }
}

function stackOrMessage(error: unknown): string {
  if (error instanceof Error) return error.stack || error.message || text(error);
  if (error && typeof error === "object") {
    const e = error as { stack?: unknown; message?: unknown };
    if (typeof e.stack === "string" && e.stack) return e.stack;
    if (typeof e.message === "string" && e.message) return e.message;
  }
  return text(error);
}

function messageOf(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (error && typeof error === "object") {
    const m = (error as { message?: unknown }).message;
    if (typeof m === "string" && m) return m;
  }
  return text(error);
}

/** The text shown on the crash screen and copied by its button. */
export function diagnosticText(error: unknown, info: string): string {
  return (messageOf(error) + "\n\n" + info).trim();
}

export class ErrorBoundary extends Component<Props, State> {
  override state: State = { error: null, info: "" };
  private reported = false;

  static getDerivedStateFromError(error: unknown): Partial<State> {
    // `null` thrown is still a failure; keep something to show.
    return { error: error ?? new Error(text(error)) };
  }

  override componentDidCatch(error: unknown, errorInfo: ErrorInfo): void {
    const info = stackOrMessage(error) + "\n--- component stack ---" + (errorInfo.componentStack ?? "");
    this.setState({ info });
    if (!this.reported) {
      this.reported = true;
      reportCrash(error, info);
    }
  }

  private readonly reload = () => {
    window.location.reload();
  };

  private readonly copy = () => {
    // Copying is a convenience; the text is on screen anyway, so a failure is ignored.
    void copyText(diagnosticText(this.state.error, this.state.info));
  };

  override render(): ReactNode {
    if (this.state.error === null) return this.props.children;
    return (
      <div role="alert" style={layer}>
        <div style={{ maxWidth: 720, margin: "0 auto" }}>
          <h1 style={{ fontSize: 18, fontWeight: 700, margin: "0 0 12px" }}>
            Kavio 遇到问题，界面已停止 · Something went wrong
          </h1>
          <p style={{ color: "#9aa0b4", margin: "0 0 16px" }}>
            已自动上报，你可以直接「重新加载」恢复。若反复出现，请把下方信息发给我们。
            <br />
            Auto-reported. Click “Reload” to recover; if it keeps happening, send us the details below.
          </p>
          <div style={{ display: "flex", gap: 10 }}>
            <button type="button" style={reloadButton} onClick={this.reload}>
              重新加载 · Reload
            </button>
            <button type="button" style={copyButton} onClick={this.copy}>
              复制诊断信息 · Copy details
            </button>
          </div>
          <pre style={pre}>{diagnosticText(this.state.error, this.state.info)}</pre>
        </div>
      </div>
    );
  }
}
