// The home view "myai": the featured tools, the getting-started card, the
// installed AI tools with their actions, the tools still to install and,
// folded away, the lab tools.
import { Check, ChevronDown, ChevronRight, FileHeart, Pin, Sparkles, Terminal, AppWindow } from "lucide-react";
import { useEffect, useState } from "react";
import { cmd } from "../../bridge";
import { CopyKeyButton } from "../../components/CopyKeyButton";
import { ToolIcon } from "../../components/ToolIcon";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import type { FullDriverStatus } from "../../shell/dialogs/DriverDialog";
import {
  DRIVER_TARGET_OF,
  LAB_TOOL_IDS,
  UNINSTALLABLE_TOOL_IDS,
  toolName,
  type ToolInfo,
} from "../../shell/flows/useToolFlows";
import type { FullDeviceKey, FullSetupState } from "../../shell/startupFlows";
import type { HomeFlows, ToolsHomeProps } from "../../shell/ToolsHome";
import type { AppEnv } from "../../shell/types";
import { gettingStarted } from "./steps";
import "./myai.css";

interface Featured {
  id: string;
  badge: string;
  title: string;
  text: string;
}

export const FEATURED: readonly Featured[] = [
  { id: "claude-code", badge: "干活最强", title: "Claude Code", text: "难活交给它，工具编排和技能生态最成熟" },
  { id: "hermes", badge: "越用越懂你", title: "Hermes", text: "自带记忆，用得越久越了解你的习惯" },
];

const NO_FLOWS: HomeFlows = {
  onOpen: () => {},
  onLaunch: () => {},
  onUninstall: () => {},
  onImportZeplon: () => {},
  onPinDesktop: () => {},
  onHealthReport: () => {},
};

const featuredRank = (id: string) => {
  const i = FEATURED.findIndex((f) => f.id === id);
  return i < 0 ? FEATURED.length : i;
};

/** The installed main tools, featured first, then in list order. */
export function installedMainTools(tools: readonly ToolInfo[]): ToolInfo[] {
  return tools
    .filter((tool) => tool.installed && !LAB_TOOL_IDS.includes(tool.id))
    .map((tool, index) => ({ tool, index }))
    .sort((a, b) => featuredRank(a.tool.id) - featuredRank(b.tool.id) || a.index - b.index)
    .map((x) => x.tool);
}

/**
 * The built-in key as soon as this machine knows it: asked for without the
 * balance, so the copy button never waits for the network. The whole status,
 * once it arrives, is used as it is.
 */
function useBuiltinKey(known: string | undefined): string | null {
  const [local, setLocal] = useState<string | null>(null);
  useEffect(() => {
    if (known) return;
    let live = true;
    cmd
      .get_device_key<FullDeviceKey>({ balance: false })
      .then((reply) => {
        if (live && typeof reply?.key === "string" && reply.key !== "") setLocal(reply.key);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [known]);
  return known || local;
}

export default function MyAiHome(props: ToolsHomeProps) {
  const { t } = useI18n();
  const flows = props.homeFlows ?? NO_FLOWS;
  const tools = props.tools as ToolInfo[];
  const driver = props.driver as FullDriverStatus | null;
  const deviceKey = props.deviceKey as FullDeviceKey | null;
  const env = props.env as (AppEnv & { running_from_local?: boolean }) | null;
  const [labOpen, setLabOpen] = useState(false);
  const builtinKey = useBuiltinKey(deviceKey?.key);

  const installed = installedMainTools(tools);
  const toInstall = tools.filter((tool) => !tool.installed && !LAB_TOOL_IDS.includes(tool.id));
  const lab = tools.filter((tool) => LAB_TOOL_IDS.includes(tool.id));
  const ownKey = Boolean(driver?.claude_own_key || driver?.codex_own_key);

  return (
    <div className="col" style={{ gap: 20 }}>

      <FeaturedCards tools={tools} flows={flows} />

      {ownKey ? (
        <OwnKeyCard onOpenDriverDialog={props.onOpenDriverDialog} />
      ) : (
        <StepsCard
          hasMainTool={installed.length > 0}
          setupState={props.setupState as FullSetupState | null}
          deviceKey={deviceKey}
          onGoto={props.onGoto}
          onOpenDriverDialog={props.onOpenDriverDialog}
          onRecharge={props.onRecharge}
        />
      )}

      <div className="col" style={{ gap: 10 }} data-section="installed">
        <div className="row" style={{ gap: 8, flexWrap: "wrap" }}>
          <h2 className="myai-h2 grow">{t("我装好的 AI 工具")}</h2>
          {builtinKey ? <CopyKeyButton apiKey={builtinKey} label="复制内置 Key" onToast={props.onToast} /> : null}
          <button
            type="button"
            className="btn btn-sm"
            title={t("生成一份「AI 体检报告」到桌面，装没装 / 驱动 / 余额一目了然，方便发给售后排查")}
            onClick={flows.onHealthReport}
          >
            <FileHeart size={12} />
            {t("体检报告")}
          </button>
          {env?.platform === "windows" && !env.running_from_local ? (
            <button
              type="button"
              className="btn btn-sm"
              data-action-id="runtime.desktop.pin"
              title={t("在桌面创建 Kavio 快捷方式")}
              onClick={flows.onPinDesktop}
            >
              <Pin size={12} />
              {t("固定到桌面")}
            </button>
          ) : null}
        </div>
        {installed.length === 0 ? (
          <div className="card myai-empty">
            <div className="text-base text-ink-0 font-bold">{t("还没装任何 AI 工具")}</div>
            <p className="text-sm text-ink-3" style={{ margin: 0 }}>
              {t("点「一键全安装」自动装好全部工具 + 接好zeplon云，开箱即用")}
            </p>
            <div className="row" style={{ gap: 8 }}>
              <button type="button" className="btn btn-primary" onClick={() => props.onStartSetup("all")}>
                {t("一键全安装")}
              </button>
              <button type="button" className="btn" onClick={() => props.onGoto("setup")}>
                {t("逐个选装")}
              </button>
            </div>
          </div>
        ) : (
          <div className="myai-grid">
            {installed.map((tool) => (
              <InstalledCard key={tool.id} tool={tool} flows={flows} onGoto={props.onGoto} />
            ))}
          </div>
        )}
      </div>

      {toInstall.length > 0 ? (
        <div className="col" style={{ gap: 10 }} data-section="to-install">
          <h2 className="myai-h2">{t("还能装这些")}</h2>
          <div className="myai-grid">
            {toInstall.map((tool) => (
              <div key={tool.id} className="card myai-card" data-tool={tool.id}>
                <div className="row" style={{ gap: 10 }}>
                  <ToolIcon tool={tool.id} size={28} active={false} />
                  <span className="text-sm text-ink-0 font-bold grow">{toolName(tool, t)}</span>
                </div>
                <p className="myai-summary">{plainSummary(t(tool.summary ?? ""))}</p>
                <button type="button" className="btn btn-sm btn-primary" style={{ alignSelf: "flex-start" }} onClick={() => flows.onOpen(tool)}>
                  {t("一键安装")}
                </button>
              </div>
            ))}
          </div>
        </div>
      ) : null}

      {lab.length > 0 ? (
        <div className="col" style={{ gap: 10 }} data-section="lab">
          <button type="button" className="myai-lab-head" aria-expanded={labOpen} onClick={() => setLabOpen((o) => !o)}>
            {labOpen ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
            <span>{t("实验室 · 还在测试的工具")}</span>
            <span className="badge badge-neutral">{lab.length}</span>
          </button>
          {labOpen ? (
            <>
              <p className="text-xs text-ink-3" style={{ margin: 0 }}>
                {t("这些不在「装好你的 AI」这条主线上，还在打磨。能用，但别当主力。")}
              </p>
              <div className="myai-grid">
                {lab.map((tool) => {
                  const launchable = tool.installed && Boolean(tool.launch_app);
                  return (
                    <div key={tool.id} className="card myai-card" data-tool={tool.id}>
                      <div className="row" style={{ gap: 10 }}>
                        <ToolIcon tool={tool.id} size={24} />
                        <span className="text-sm text-ink-0 font-bold grow">{toolName(tool, t)}</span>
                      </div>
                      <p className="myai-summary">{plainSummary(t(tool.summary ?? ""))}</p>
                      <button
                        type="button"
                        className="btn btn-sm"
                        style={{ alignSelf: "flex-start" }}
                        onClick={() => (launchable ? flows.onLaunch(tool) : flows.onOpen(tool))}
                      >
                        {launchable ? t("打开") : t("去看看")}
                      </button>
                    </div>
                  );
                })}
              </div>
            </>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

/** A summary without its emphasis marks. */
function plainSummary(text: string | undefined): string {
  return (text ?? "").replace(/\*\*/g, "");
}

function FeaturedCards({ tools, flows }: { tools: ToolInfo[]; flows: HomeFlows }) {
  const { t } = useI18n();
  const present = FEATURED.map((f) => ({ f, tool: tools.find((x) => x.id === f.id) })).filter(
    (x): x is { f: Featured; tool: ToolInfo } => x.tool !== undefined,
  );
  if (present.length === 0) return null;
  return (
    <div className="myai-featured" data-section="featured">
      {present.map(({ f, tool }) => (
        <div key={f.id} className="card myai-feature" data-tool={f.id}>
          <ToolIcon tool={f.id} size={36} />
          <div className="grow col" style={{ gap: 4, minWidth: 0 }}>
            <div className="row" style={{ gap: 8 }}>
              <span className="text-base text-ink-0 font-bold">{f.title}</span>
              <span className="badge badge-warning">{t(f.badge)}</span>
            </div>
            <span className="text-xs text-ink-3">{t(f.text)}</span>
          </div>
          {tool.installed ? (
            <button type="button" className="btn btn-sm btn-primary" onClick={() => flows.onLaunch(tool)}>
              {t("打开")}
            </button>
          ) : (
            <button type="button" className="btn btn-sm" onClick={() => flows.onOpen(tool)}>
              {t("一键安装")}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}

function OwnKeyCard({ onOpenDriverDialog }: { onOpenDriverDialog: () => void }) {
  const { t } = useI18n();
  return (
    <div className="card myai-start" data-section="own-key">
      <div className="text-base text-ink-0 font-bold">{t("检测到你自己的 AI 配置")}</div>
      <p className="text-sm text-ink-3" style={{ margin: 0 }}>
        {t("你在用自己的 Key / 官方登录 —— Kavio 不会改动它，放心用。需要切换时可到「AI 设置」里自己来。")}
      </p>
      <button
        type="button"
        className="btn btn-sm myai-long-btn"
        data-action-id="runtime.driver.apply_everywhere"
        onClick={onOpenDriverDialog}
      >
        {t("想省事？改用内置zeplon云套餐（会替换当前配置，可随时在「AI 设置」一键还原）")}
      </button>
    </div>
  );
}

interface StepsCardProps {
  hasMainTool: boolean;
  setupState: FullSetupState | null;
  deviceKey: FullDeviceKey | null;
  onGoto: (view: string) => void;
  onOpenDriverDialog: () => void;
  onRecharge: () => void;
}

function StepsCard({ hasMainTool, setupState, deviceKey, onGoto, onOpenDriverDialog, onRecharge }: StepsCardProps) {
  const { t } = useI18n();
  const { done, current } = gettingStarted(hasMainTool, setupState, deviceKey);
  if (current === null) return null;
  const steps = [
    { title: "免费装工具", text: "Claude Code + Hermes，一键装到电脑", action: "去装机", run: () => onGoto("setup") },
    { title: "自动配模型", text: "把这台电脑的专属 Key 写进已装工具", action: "一键配好", run: onOpenDriverDialog },
    {
      title: "充值开通 AI",
      text: deviceKey?.key ? "¥20起充 · 到账后点刷新余额确认 · 不用不扣" : "充值后即可聊天、写代码、画图",
      action: "去充值",
      run: onRecharge,
    },
  ];
  const now = steps[current]!;
  return (
    <div className="card myai-start" data-section="start" data-current-step={current + 1}>
      <div className="row" style={{ gap: 12, alignItems: "flex-start" }}>
        <div className="grow col" style={{ gap: 4 }}>
          <div className="text-base text-ink-0 font-bold">{t("开始用 AI 还差几步")}</div>
          <p className="text-xs text-ink-3" style={{ margin: 0 }}>
            {t("装工具、配模型全免费；充值只用于调用 AI，余额永久有效、不用不扣。")}
          </p>
        </div>
        <button type="button" className="btn btn-primary" onClick={now.run}>
          {t(now.action)}
        </button>
      </div>
      <ol className="myai-steps">
        {steps.map((step, i) => {
          const state = done[i] ? "done" : i === current ? "current" : "locked";
          return (
            <li key={step.title} className={joinClasses("myai-step", `myai-step-${state}`)} data-step={i + 1} data-state={state}>
              <span className="myai-step-num">{done[i] ? <Check size={12} /> : i + 1}</span>
              <span className="col" style={{ gap: 2 }}>
                <span className="text-sm font-bold">{t(step.title)}</span>
                <span className="text-xs">
                  {state === "done" ? t("已完成") : state === "locked" ? t("上一步完成后解锁") : t(step.text)}
                </span>
              </span>
            </li>
          );
        })}
      </ol>
    </div>
  );
}

function InstalledCard({ tool, flows, onGoto }: { tool: ToolInfo; flows: HomeFlows; onGoto: (view: string) => void }) {
  const { t } = useI18n();
  const featured = FEATURED.find((f) => f.id === tool.id);
  const name = toolName(tool, t);
  return (
    <div className="card myai-card" data-tool={tool.id} data-installed="1">
      <div className="row myai-card-head">
        <ToolIcon tool={tool.id} size={28} />
        <span className="text-sm text-ink-0 font-bold myai-card-name">{name}</span>
        {featured ? <span className="badge badge-warning">{t(featured.badge)}</span> : null}
        <span className="badge badge-success">{t("已安装")}</span>
      </div>
      {tool.launch_app ? (
        <button type="button" className="btn btn-sm btn-primary" onClick={() => flows.onLaunch(tool)}>
          <AppWindow size={12} />
          {t("打开应用")}
        </button>
      ) : tool.launch_cmd ? (
        <button type="button" className="btn btn-sm btn-primary" onClick={() => flows.onLaunch(tool)}>
          <Terminal size={12} />
          {t("打开终端")}
        </button>
      ) : (
        <span className="text-xs text-ink-3">{t("从开始菜单打开")}</span>
      )}
      <div className="myai-links">
        {DRIVER_TARGET_OF[tool.id] ? (
          <button type="button" className="shell-link text-xs" onClick={() => onGoto("manage")}>
            <Sparkles size={10} /> {t("单独给这个工具换模型（高级）")}
          </button>
        ) : null}
        {tool.id === "ravo-switch" ? (
          <button type="button" className="shell-link text-xs" onClick={flows.onImportZeplon}>
            {t("一键导入到 ravo-switch（zeplon云 + 在用配置）")}
          </button>
        ) : null}
        {tool.action === "install" ? (
          <button
            type="button"
            className="shell-link text-xs"
            title={t("重新走一遍安装：用不了、装坏了、或明明卸载了却还显示「已安装」时点这里")}
            onClick={() => flows.onOpen(tool)}
          >
            {t("重新安装 / 修复")}
          </button>
        ) : null}
        {UNINSTALLABLE_TOOL_IDS.includes(tool.id) ? (
          <button
            type="button"
            className="shell-link text-xs text-danger"
            data-action-id="runtime.aitool.uninstall"
            title={t("彻底卸载 {name}（含 Kavio 相关残留清理）", { name })}
            onClick={() => flows.onUninstall(tool)}
          >
            {t("卸载")}
          </button>
        ) : null}
      </div>
    </div>
  );
}
