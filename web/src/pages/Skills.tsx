// The skills market and the beginner guide, shown below the skill pack panel
// in the skills view.
import {
  BookOpen,
  Check,
  Code2,
  ExternalLink,
  FileText,
  Image,
  Keyboard,
  Languages,
  Lightbulb,
  Search,
  Sparkles,
  Store,
  Table,
  Wallet,
  Wifi,
  Download,
} from "lucide-react";
import { openUrl } from "../bridge";
import { useI18n } from "../i18n";
import Feed from "./Feed";
import "./tools/tools.css";

export interface SkillsProps {
  /** Switches to the AI tools home. */
  onGoMyAI: () => void;
}

export const SKILL_MARKET_URL = "https://skillhub.tencent.com";

const STEPS = [
  { icon: Download, title: "装好主力工具 ClawX（图形版 AI 助手）", body: "在「我的 AI」里点一下就能装好，全程自动，不用懂命令。" },
  { icon: Wifi, title: "打开 ClawX，记得点「允许访问网络」", body: "第一次打开时系统会问能不能联网，点允许，AI 才能回答你。" },
  { icon: Wallet, title: "第一次用，先充值开通（¥20 起，够聊很久）", body: "¥20 起充，¥1 = 50 万 token；一把 Key 全家工具通用。" },
  { icon: Keyboard, title: "像聊天一样打字，回车发送", body: "想要什么直接说，说不清也没关系，AI 会追问你。" },
];

const CAN_DO = [
  { icon: FileText, title: "写文章 / 邮件", example: "「帮我写一份述职报告」" },
  { icon: Code2, title: "写代码 / 改 bug", example: "「写个 Excel 自动改名脚本」" },
  { icon: Table, title: "做表格 / 整理数据", example: "「把这段文字整理成表格」" },
  { icon: Languages, title: "翻译 / 润色", example: "「把这段翻成地道英文」" },
  { icon: Lightbulb, title: "查资料 / 出主意", example: "「给孩子起 10 个名字」" },
  { icon: Image, title: "AI 画图", example: "在「AI 作图」里输入即可" },
];

const FAQ = [
  ["要花钱吗？怎么才能开始用？", "Kavio 本身免费；AI 按用量计费，充 ¥20 就能用很久。装好 ClawX、充值开通后直接打字即可。"],
  ["ClawX 图标是灰色的、点不动？", "说明还没装。在「我的 AI」里点一下，会自动下载约 210MB 并显示进度，装完就能点了。"],
  ["ClawX 一直转圈、连不上 AI？", "多半是第一次打开时没点「允许访问网络」，或网络不通。重开 ClawX 并允许联网再试。"],
  ["充了钱但还是说余额不足 / 连不上？", "回到「我的 AI」点「一键配好」，让工具重新读到你的 Key；仍不行就重启一下工具。"],
  ["怎么看还剩多少额度？怎么充值？", "左下角能看到余额，点「充值」即可在浏览器里充值。"],
  ["家里 / 单位几台电脑能共用吗？", "可以：一把 Key 能在多台电脑和手机 App 上用，额度共享。"],
  ["关掉窗口 AI 就停了吗？", "点「缩到托盘」程序会继续在后台运行；ClawX 和外部终端是独立程序，关掉 Kavio 窗口不影响它们。"],
] as const;

export default function Skills({ onGoMyAI }: SkillsProps) {
  const { t } = useI18n();
  const host = new URL(SKILL_MARKET_URL).host;
  return (
    <section className="col tl-page" data-block="skills">
      <div className="card col tl-card">
        <div className="row">
          <Store size={20} className="text-accent" />
          <h2 className="tl-title">{t("技能市场 · 让 AI 帮你做事")}</h2>
        </div>
        <p className="text-sm text-ink-2">
          {t("不知道 AI 能干什么？去腾讯「技能市场」找现成技能包 —— 做视频、炒股看盘、写作排版、整理资料…注册后搜关键词、一键安装，照着用即可。")}
        </p>
        <div>
          <button type="button" className="btn btn-primary btn-sm" onClick={() => void openUrl(SKILL_MARKET_URL).catch(() => {})}>
            <ExternalLink size={12} />
            {t("打开技能市场")} {host}
          </button>
        </div>
        <div className="tl-grid">
          {[
            ["1. 注册", "用手机号在技能市场网站注册一个账号。"],
            ["2. 搜关键词", "搜「做视频」「炒股」「写作」等，找到现成的技能包。"],
            ["3. 安装使用", "按页面提示安装技能包，回到你的 AI 里照着用。"],
          ].map(([title, body]) => (
            <div key={title} className="col tl-tile">
              <strong className="text-sm">{t(title!)}</strong>
              <span className="text-xs text-ink-3">{t(body!)}</span>
            </div>
          ))}
        </div>
      </div>

      <Feed slug="skill-market.json" title={t("热门技能专题")} subtitle={t("做视频 · 炒股 · 写作 · 更多玩法")} icon={Sparkles} />

      <div className="card col tl-card">
        <h2 className="tl-title">{t("几步开始用 AI · 完全不用懂电脑")}</h2>
        <p className="text-sm text-ink-2">
          {t("Kavio 是你电脑上的 AI 管家：帮你装好 AI 工具、配好额度，你只管打字提要求。")}
        </p>
        <ol className="col">
          {STEPS.map((s, i) => (
            <li key={s.title} className="row" style={{ alignItems: "flex-start" }}>
              <span className="tl-step">{i + 1}</span>
              <s.icon size={16} className="text-accent" />
              <div className="col" style={{ gap: 2, alignItems: "flex-start" }}>
                <strong className="text-sm">{t(s.title)}</strong>
                <span className="text-sm text-ink-3">
                  {t(s.body)}
                  {i === 0 ? (
                    <button type="button" className="btn btn-ghost btn-sm" onClick={onGoMyAI}>
                      {t("去「我的 AI」")}
                    </button>
                  ) : null}
                </span>
              </div>
            </li>
          ))}
        </ol>
        <p className="row text-sm">
          <Check size={14} className="text-success" />
          {t("就这么简单。剩下的，问 AI 自己就好。")}
        </p>
      </div>

      <div className="card col tl-card">
        <h2 className="tl-title">{t("AI 能帮你做什么？（直接打字问它就行）")}</h2>
        <div className="tl-grid">
          {CAN_DO.map((c) => (
            <div key={c.title} className="col tl-tile">
              <span className="row tl-gap-6">
                <c.icon size={14} className="text-accent" />
                <strong className="text-sm">{t(c.title)}</strong>
              </span>
              <span className="text-xs text-ink-3">{t(c.example)}</span>
            </div>
          ))}
        </div>
        <p className="text-sm text-ink-2">
          {t("想换更聪明的模型？在「我的 AI」里给工具切换模型：日常推荐「DeepSeek V4 Pro（推荐）」，写代码选 Claude。")}
        </p>
      </div>

      <div className="card col tl-card">
        <h2 className="row tl-title">
          <BookOpen size={16} />
          {t("新手常见问题")}
        </h2>
        <div className="tl-grid">
          {FAQ.map(([q, a]) => (
            <div key={q} className="col tl-tile">
              <strong className="row text-sm tl-gap-6">
                <Search size={12} />
                {t(q)}
              </strong>
              <span className="text-xs text-ink-3">{t(a)}</span>
            </div>
          ))}
        </div>
      </div>
      <p className="text-xs text-ink-3">
        {t("下面是给进阶用户看的「接入指南」——把这台电脑的 AI 额度配到手机 App、其它软件里用。新手可以先不看。")}
      </p>
    </section>
  );
}
