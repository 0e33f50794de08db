// The quieter blocks of the workstation: the safety rules, the manual
// install and computer-use guides, the desktop app's card and the way to the
// local-model guide.
import { BookOpen, Check, MousePointerClick, Settings2, ShieldCheck, Wrench } from "lucide-react";
import { Sentence, useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import type { CodexToolEntry } from "./logic";

const SAFETY_RULES = [
  "客户只点 Codex 工作站，不需要找 bat 或配置文件。",
  "先安装 Codex，再接zeplon云，最后用模板开工。",
  "API Key 只在本机配置页输入，不发微信、不发聊天窗口。",
  "安装失败时留在当前页，点手动安装教程继续。",
];

export function SafetyRules() {
  const { t } = useI18n();
  return (
    <section className="card cx-card" data-section="safety">
      <div className="row cx-head">
        <ShieldCheck size={18} className="text-success" aria-hidden="true" />
        <h2 className="cx-title">{t("安全配置规则")}</h2>
      </div>
      <p className="cx-text-muted">
        {t("默认用 Kavio 设备 Key 接zeplon云，不让客户把私密 Key 发到聊天窗口。客户自有 Key 只在本机 AI 设置页输入。")}
      </p>
      <ul className="cx-rules">
        {SAFETY_RULES.map((rule) => (
          <li key={rule} className="row">
            <Check size={14} className="text-success" aria-hidden="true" />
            <span>{t(rule)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function ManualInstall({ onOpenGuide }: { onOpenGuide: () => void }) {
  const { t } = useI18n();
  return (
    <section className="card cx-card" data-section="manual">
      <div className="row cx-head">
        <Wrench size={18} className="text-warning" aria-hidden="true" />
        <h2 className="cx-title">{t("自动安装不成功时，走手动安装最稳")}</h2>
      </div>
      <p className="cx-text-muted">
        {t(
          "Windows 有些电脑没有 winget、商店后台注册很慢，或被杀毒/公司策略拦住；Mac 需要下载 DMG 后拖到 Applications。教程里给了官方入口和国内兜底，成功任意一条即可。",
        )}
      </p>
      <div className="row">
        <button type="button" className="btn" onClick={onOpenGuide}>
          <BookOpen size={13} aria-hidden="true" />
          {t("打开手动安装教程")}
        </button>
      </div>
    </section>
  );
}

export function ComputerUse({ onOpenGuide }: { onOpenGuide: () => void }) {
  const { t } = useI18n();
  return (
    <section className="card cx-card" data-section="computer-use">
      <div className="row cx-head">
        <MousePointerClick size={18} className="text-accent" aria-hidden="true" />
        <h2 className="cx-title">{t("computer use 怎么用（让 Codex 操作浏览器 / 电脑）")}</h2>
      </div>
      <ol className="cx-steps-list">
        <li>
          <Sentence
            text="装好 {app}（上方状态卡一键装），并 {driver}（computer use 需要支持工具调用的上游，zeplon云支持）。"
            vars={{ app: <b>{t("Codex 桌面版")}</b>, driver: <b>{t("接zeplon云驱动")}</b> }}
          />
        </li>
        <li>
          <Sentence
            text="打开 Codex，在左侧找 {automations}（英文界面叫 Automations），选 {computer}（@computer）发一条任务；首次它会自动下载私有运行时（约几十 MB，需联网，稍等一会）。"
            vars={{ automations: <b>{t("「自动化」")}</b>, computer: <b>{t("「@电脑」")}</b> }}
          />
        </li>
        <li>
          <Sentence
            text="下载完就能让它{act}了。装完没反应多半是运行时还在下，等一会或重发一次任务即可。"
            vars={{ act: <b>{t("操作浏览器、点按键盘鼠标")}</b> }}
          />
        </li>
      </ol>
      <div className="row">
        <button type="button" className="btn" onClick={onOpenGuide}>
          <BookOpen size={13} aria-hidden="true" />
          {t("看完整图文教程（含商店安装 / 重启识别）")}
        </button>
      </div>
    </section>
  );
}

export interface InstallCardProps {
  entry: CodexToolEntry | null;
  /** Installed by the Codex status. */
  installed: boolean;
  onOpenGuide: () => void;
  onInstall: () => void;
  onLaunch: (entry: CodexToolEntry) => void;
}

export function InstallCard({ entry, installed: statusInstalled, onOpenGuide, onInstall, onLaunch }: InstallCardProps) {
  const { t } = useI18n();
  const installed = statusInstalled || Boolean(entry?.installed);
  const name = entry ? t(entry.name || entry.id) : "";
  let action: { label: string; run: () => void } | null = null;
  if (entry) {
    if (installed && entry.launch_app) action = { label: "打开应用", run: () => onLaunch(entry) };
    else if (installed && entry.launch_cmd) action = { label: "打开终端", run: () => onLaunch(entry) };
    else action = { label: "安装教程", run: onInstall };
  }
  return (
    <section className="card cx-card" data-section="install">
      <div className="row cx-head">
        <h2 className="cx-title grow">{t("安装 Codex 桌面版")}</h2>
        <button type="button" className="btn btn-sm btn-ghost" onClick={onOpenGuide}>
          {t("装不上？手动安装教程")}
        </button>
      </div>
      <p className="cx-text-muted">
        {t("图形界面，内置 computer use。Windows 一键安装成功后会自动接zeplon云驱动；Mac 走官方 DMG，装好后点一键接入即可。")}
      </p>
      {entry && action ? (
        <div className="row cx-app-card" data-app-card={entry.id}>
          <span className="cx-app-letter" aria-hidden="true">
            {(Array.from((entry.name || entry.id).trim())[0] ?? "?").toUpperCase()}
          </span>
          <div className="col grow cx-app-body">
            <div className="row">
              <span className="cx-template-title truncate">{name}</span>
              <span className={joinClasses("cx-chip", installed ? "cx-chip-on" : "cx-chip-muted")}>
                {installed ? t("已安装") : t("手动安装")}
              </span>
            </div>
            {entry.summary ? <span className="cx-text-muted">{t(entry.summary)}</span> : null}
          </div>
          <button type="button" className={joinClasses("btn", installed && "btn-primary")} onClick={action.run}>
            {t(action.label)}
          </button>
        </div>
      ) : null}
    </section>
  );
}

export function AdvancedButton({ onOpen }: { onOpen: () => void }) {
  const { t } = useI18n();
  return (
    <button type="button" className="card cx-wide" onClick={onOpen} data-section="advanced">
      <Settings2 size={18} className="text-accent" aria-hidden="true" />
      <span className="col cx-wide-text">
        <span className="cx-template-title">{t("高级配置 · 本地模型 / 自定义驱动")}</span>
        <span className="cx-text-muted">
          {t("用自己显卡离线跑开源模型（codex --oss），或接你自己的 OpenAI 兼容 API")}
        </span>
      </span>
    </button>
  );
}
