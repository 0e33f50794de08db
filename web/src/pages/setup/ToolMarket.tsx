// The tool market of the setup view: one card per visible AI tool with its
// state and what can be done with it. Opening, launching and importing are
// the root's tool flows.
import { AppWindow, Download, ExternalLink, RefreshCw, SquareTerminal, Upload } from "lucide-react";
import { ToolIcon } from "../../components/ToolIcon";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import type { ToolRecord } from "../../shell/types";

/** A tool of `list_tools` with the members the market shows. */
export interface MarketTool extends ToolRecord {
  name?: string;
  summary?: string;
  action?: string;
  target?: string;
}

export interface ToolMarketProps {
  tools: readonly MarketTool[];
  onOpen: (tool: ToolRecord) => void;
  onLaunch: (tool: ToolRecord) => void;
  onImportZeplon: () => void;
}

function Badge({ tool }: { tool: MarketTool }) {
  const { t } = useI18n();
  if (tool.installed) return <span className="badge badge-success">{t("已安装")}</span>;
  if (tool.action === "install") return <span className="badge badge-warning">{t("可一键安装")}</span>;
  return <span className="badge badge-neutral">{t("官网指引")}</span>;
}

function Actions({ tool, onOpen, onLaunch, onImportZeplon }: { tool: MarketTool } & Omit<ToolMarketProps, "tools">) {
  const { t } = useI18n();
  if (tool.installed && tool.launch_app) {
    return (
      <div className="row setup-market-actions">
        <button type="button" className="btn btn-primary btn-sm" onClick={() => onLaunch(tool)}>
          <AppWindow size={13} />
          {t("打开应用")}
        </button>
        {tool.id === "ravo-switch" ? (
          <button
            type="button"
            className="btn btn-sm"
            title={t("一键把zeplon云(Claude+Codex) + 你在用的工具配置导入 ravo-switch")}
            onClick={onImportZeplon}
          >
            <Upload size={13} />
            {t("一键导入")}
          </button>
        ) : null}
      </div>
    );
  }
  if (tool.installed && tool.launch_cmd) {
    return (
      <div className="row setup-market-actions">
        <button type="button" className="btn btn-primary btn-sm" onClick={() => onLaunch(tool)}>
          <SquareTerminal size={13} />
          {t("打开终端")}
        </button>
        <button
          type="button"
          className="btn btn-ghost btn-sm setup-market-icon"
          title={t("重新安装 / 更新")}
          aria-label={t("重新安装 / 更新")}
          onClick={() => onOpen(tool)}
        >
          <RefreshCw size={13} />
        </button>
      </div>
    );
  }
  if (tool.installed) {
    return (
      <div className="row setup-market-actions">
        <button type="button" className="btn btn-sm" disabled>
          {t("已安装（从应用列表打开）")}
        </button>
      </div>
    );
  }
  return (
    <div className="row setup-market-actions">
      <button
        type="button"
        className={joinClasses("btn btn-sm", tool.action === "install" && "btn-primary")}
        onClick={() => onOpen(tool)}
      >
        {tool.action === "install" ? <Download size={13} /> : <ExternalLink size={13} />}
        {tool.action === "install" ? t("一键安装") : t("了解 / 安装")}
      </button>
    </div>
  );
}

export function ToolMarket({ tools, onOpen, onLaunch, onImportZeplon }: ToolMarketProps) {
  const { t } = useI18n();
  return (
    <section className="col setup-market" data-testid="setup-market">
      <header>
        <h2 className="setup-market-title">{t("AI 工具市场")}</h2>
        <p className="setup-market-sub">{t("按需安装，装好点「打开」即可用。")}</p>
      </header>
      <div className="setup-market-grid">
        {tools.map((tool) => (
          <div key={tool.id} className="card setup-market-card" data-tool={tool.id} data-installed={tool.installed ? "1" : "0"}>
            <div className="row setup-market-top">
              <ToolIcon tool={tool.id} size={32} active={tool.installed} />
              <div className="col grow setup-market-name">
                <div className="row setup-market-name-row">
                  <b className="setup-market-title">{tool.name ? t(tool.name) : tool.id}</b>
                  <Badge tool={tool} />
                </div>
                {tool.summary ? <p className="setup-market-summary">{t(tool.summary)}</p> : null}
              </div>
            </div>
            <Actions tool={tool} onOpen={onOpen} onLaunch={onLaunch} onImportZeplon={onImportZeplon} />
          </div>
        ))}
      </div>
    </section>
  );
}
