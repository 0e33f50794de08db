// "网站 GEO 体检": how visible a company is to AI assistants, through the GEO
// tool's three checks (channel panel, AI visibility score, page diagnosis),
// each of which writes an HTML report opened in the system browser.
import { Gauge, Rocket, TriangleAlert } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { cmd } from "../bridge";
import { Sentence, useI18n } from "../i18n";
import { copyText } from "../lib/ui";
import { PageHeader } from "../shell/PageHeader";
import type { PageProps } from "../shell/types";
import { GEO_TOOL_DIR, GEO_TOPUP_URL, GEO_WECHAT_ID, checkError, optional, scoreLabel } from "./tools/geoModel";
import "./tools/tools.css";

interface ScanResult {
  channels: number;
  panel: string;
}
interface Report {
  score: number;
  page: string;
}

type Check = "scan" | "ai" | "page";

function CheckCard(props: { n: number; check: Check; title: string; badge: string; children: ReactNode }) {
  const { t } = useI18n();
  return (
    <div className="card col tl-card" data-geo={props.check}>
      <div className="row tl-wrap">
        <span className="tl-step">{props.n}</span>
        <h2 className="tl-title">{t(props.title)}</h2>
        <span className="badge badge-success">{t(props.badge)}</span>
      </div>
      {props.children}
    </div>
  );
}

export default function Geo({ viewId, onToast }: PageProps) {
  const { t } = useI18n();
  const [installed, setInstalled] = useState(false);
  const [name, setName] = useState("");
  const [region, setRegion] = useState("");
  const [industry, setIndustry] = useState("");
  const [url, setUrl] = useState("");
  const [busy, setBusy] = useState<Record<Check, boolean>>({ scan: false, ai: false, page: false });
  const [scan, setScan] = useState<ScanResult | null>(null);
  const [ai, setAi] = useState<Report | null>(null);
  const [page, setPage] = useState<Report | null>(null);

  useEffect(() => {
    let live = true;
    cmd.geo_installed<boolean>().then(
      (v) => live && setInstalled(v === true),
      () => live && setInstalled(false),
    );
    return () => {
      live = false;
    };
  }, []);

  const setBusyFlag = (check: Check, on: boolean) => setBusy((b) => ({ ...b, [check]: on }));
  const openQuietly = (path: string) => cmd.geo_open_panel({ path }).catch(() => {});
  const reopen = (path: string) => cmd.geo_open_panel({ path }).catch(() => onToast(t("打开失败")));
  const nameBusy = busy.scan || busy.ai;

  async function run<T>(check: Check, call: () => Promise<T>, done: (r: T) => string | Promise<string>, fallback: string) {
    setBusyFlag(check, true);
    try {
      const result = await call();
      onToast(await done(result));
    } catch (e) {
      onToast(checkError(e, t(fallback)));
    } finally {
      setBusyFlag(check, false);
    }
  }

  const runScan = () => {
    const company = name.trim();
    if (!company) return onToast(t("请先填公司名"));
    if (nameBusy) return;
    void run(
      "scan",
      () => cmd.geo_scan<ScanResult>({ name: company, region: optional(region) }),
      async (r) => {
        setScan(r);
        await openQuietly(r.panel);
        return t("体检面板已生成（{n} 个渠道），已在浏览器打开", { n: r.channels });
      },
      "体检失败，请重试",
    );
  };

  const runAi = () => {
    const company = name.trim();
    if (!company) return onToast(t("请先填公司名"));
    if (nameBusy) return;
    void run(
      "ai",
      () => cmd.geo_aicheck<Report>({ name: company, region: optional(region), industry: optional(industry) }),
      async (r) => {
        setAi(r);
        await openQuietly(r.page);
        return t("AI 可见度 {score}/100 —— {label}，报告已在浏览器打开", { score: r.score, label: t(scoreLabel(r.score)) });
      },
      "AI 可见度测试失败，请重试",
    );
  };

  const runPage = () => {
    const address = url.trim();
    if (!address) return onToast(t("请先填你的网站地址"));
    if (busy.page) return;
    void run(
      "page",
      () => cmd.geo_inspect<Report>({ url: address, name: optional(name) }),
      async (r) => {
        setPage(r);
        await openQuietly(r.page);
        return t("网页 AI 友好度 {score}/100，诊断报告已在浏览器打开", { score: r.score });
      },
      "网页诊断失败，请重试",
    );
  };

  const orderBasic = async () => {
    try {
      await cmd.geo_open_panel({ path: GEO_TOPUP_URL });
    } catch {
      onToast(t("打不开浏览器，请手动打开 {url} 充值下单", { url: GEO_TOPUP_URL }));
    }
  };

  const copyWechat = async () => {
    onToast(
      (await copyText(GEO_WECHAT_ID))
        ? t("微信号已复制：{id}，加我聊企业方案", { id: GEO_WECHAT_ID })
        : t("请手动添加微信：{id}", { id: GEO_WECHAT_ID }),
    );
  };

  const field = (label: ReactNode, value: string, set: (v: string) => void, placeholder: string, onEnter?: () => void, key?: string) => (
    <label className="col grow" style={{ alignItems: "stretch", gap: 4 }}>
      {label ? <span className="text-sm text-ink-2">{label}</span> : null}
      <input
        className="input"
        data-geo-field={key}
        value={value}
        placeholder={placeholder}
        onChange={(e) => set(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && onEnter) onEnter();
        }}
      />
    </label>
  );

  return (
    <section data-page={viewId} className="col tl-page">
      <div className="card col tl-card">
        <PageHeader icon={<Gauge size={22} />} title="网站 GEO 体检" />
        <p className="text-sm text-ink-2">
          <Sentence
            text="越来越多客户直接问豆包 / DeepSeek / ChatGPT「哪家公司靠谱」。先{check}你在 40+ 渠道的露出，再让{score}——出一份可直接发客户的《AI 可见度报告》。"
            vars={{
              check: <strong className="text-accent">{t("免费自查")}</strong>,
              score: <strong className="text-accent">{t("各家大模型给你打分")}</strong>,
            }}
          />
        </p>
        <p className="text-xs text-ink-3">
          <Sentence
            text="评分维度与优化建议基于 {citations} 与 {features} 的公开实证研究（CN-GEO · 跨平台引用实验）。"
            vars={{ citations: <strong>{t("214,119 条中文 AI 引用")}</strong>, features: <strong>{t("23,745 条跨平台引用特征")}</strong> }}
          />
        </p>
      </div>

      {!installed ? (
        <div className="card row tl-card tl-warn" role="alert" data-geo="missing">
          <TriangleAlert size={16} className="text-warning" />
          <span className="text-sm">
            <Sentence
              text="没找到 GEO 体检技能包（{dir}）。请双击更新到最新版 Kavio，或在「AI 技能包」页安装后再来。"
              vars={{ dir: <code className="font-mono">{GEO_TOOL_DIR}</code> }}
            />
          </span>
        </div>
      ) : null}

      <div className="card row tl-card tl-wrap">
        {field(
          <Sentence text="公司 / 品牌名 {required}" vars={{ required: <span className="text-danger">*</span> }} />,
          name,
          setName,
          t("例：星河设计工作室"),
          () => {
            if (!nameBusy) runScan();
          },
          "name",
        )}
        {field(t("所在地区（可选）"), region, setRegion, t("例：深圳宝安"), undefined, "region")}
        {field(t("所在行业（可选）"), industry, setIndustry, t("例：AI培训"), undefined, "industry")}
      </div>

      <CheckCard n={1} check="scan" title="免费自查 · 40+ 渠道体检面板" badge="免费 · 不需 Key">
        <p className="text-sm text-ink-2">
          {t("一次查遍 AI 搜索、AI 对话、传统搜索、社交平台、视频平台、百科和地图等渠道，看你的公司在哪些地方能被找到。")}
        </p>
        <div className="row tl-wrap">
          <button type="button" className="btn btn-primary btn-sm" disabled={nameBusy || !installed} onClick={runScan}>
            {busy.scan ? <span className="spinner" /> : null}
            {t(busy.scan ? "正在生成体检面板…" : "开始免费自查")}
          </button>
          {scan ? (
            <>
              <span className="text-sm text-success" data-geo-result="scan">
                {t("面板已生成 · 覆盖 {n} 个渠道", { n: scan.channels })}
              </span>
              <button type="button" className="btn btn-sm" onClick={() => void reopen(scan.panel)}>
                {t("重新打开")}
              </button>
            </>
          ) : null}
        </div>
      </CheckCard>

      <CheckCard n={2} check="ai" title="AI 可见度测试 · 各家大模型给你打分" badge="免费出分">
        <p className="text-sm text-ink-2">
          {t("同时问 GPT / Claude / Gemini / DeepSeek / 通义 认不认识你，出一份含总分、各模型得分和共性短板的报告，报告里可用支付宝下单 GEO + MEO 优化服务。用 Kavio 内置额度，一次约几分钱、无需自己配 Key。")}
        </p>
        <div className="row tl-wrap">
          <button type="button" className="btn btn-primary btn-sm" disabled={nameBusy || !installed} onClick={runAi}>
            {busy.ai ? <span className="spinner" /> : null}
            {t(busy.ai ? "正在问各家 AI（约 1 分钟）…" : "测测各家 AI 认不认识你")}
          </button>
        </div>
        {ai ? (
          <div className="col" style={{ alignItems: "flex-start" }} data-geo-result="ai">
            <strong>
              {t("AI 可见度总分 {score}/100 · {label}", { score: ai.score, label: t(scoreLabel(ai.score)) })}
            </strong>
            <span className="text-xs text-ink-3">{t("分数低不用慌：照报告里的短板补内容，或让我们帮你做 GEO + MEO 优化。")}</span>
            <button type="button" className="btn btn-sm" onClick={() => void reopen(ai.page)}>
              {t("重新打开 AI 可见度报告")}
            </button>
          </div>
        ) : null}
      </CheckCard>

      <CheckCard n={3} check="page" title="网页 AI 友好度诊断 · 100 分制体检" badge="免费 · 不烧 Key">
        <p className="text-sm text-ink-2">
          {t("抓取你的网页、robots.txt 和 llms.txt，按 12 个维度打分（含国内 AI 爬虫的覆盖），并生成可直接部署的 llms.txt 和 JSON-LD 修复文件。")}
        </p>
        <div className="row tl-wrap">
          {field(null, url, setUrl, t("例：https://你的公司官网.com"), () => {
            if (!busy.page) runPage();
          }, "url")}
          <button type="button" className="btn btn-primary btn-sm" disabled={busy.page || !installed} onClick={runPage}>
            {busy.page ? <span className="spinner" /> : null}
            {t(busy.page ? "正在抓取并诊断你的网页…" : "诊断我的网页")}
          </button>
        </div>
        {page ? (
          <div className="col" style={{ alignItems: "flex-start" }} data-geo-result="page">
            <strong>{t("网页 AI 友好度 {score}/100", { score: page.score })}</strong>
            <span className="text-xs text-ink-3">
              {t("报告已在浏览器打开——含逐维度打分、按影响力排序的优化清单，以及帮你生成好的 llms.txt / JSON-LD 文件（可直接用）。")}
            </span>
            <button type="button" className="btn btn-sm" onClick={() => void reopen(page.page)}>
              {t("重新打开诊断报告")}
            </button>
          </div>
        ) : null}
      </CheckCard>

      <div className="card col tl-card">
        <div className="row">
          <Rocket size={18} className="text-accent" />
          <h2 className="tl-title">{t("懒得自己改？我们帮你做 GEO + MEO 优化")}</h2>
        </div>
        <p className="text-sm text-ink-2">{t("AI 可读企业主页 + llms.txt / 结构化数据部署 + 高德/百度/腾讯三大地图 + 每月复测追踪")}</p>
        <div className="tl-grid">
          <button type="button" className="card col tl-big" onClick={() => void orderBasic()}>
            <strong>{t("基础优化")}</strong>
            <span className="tl-title text-accent">¥199</span>
            <span className="text-xs text-ink-3">{t("建 1 个 AI 可读主页 + 地图同步")}</span>
          </button>
          <button type="button" className="card col tl-big" onClick={() => void copyWechat()}>
            <strong>{t("企业 · 持续优化")}</strong>
            <span className="font-mono text-sm">{GEO_WECHAT_ID}</span>
            <span className="text-xs text-ink-3">{t("每月复测追踪 + 持续迭代落地 · 点这里复制微信号")}</span>
          </button>
        </div>
        <p className="text-xs text-ink-3">{t("下单后在充值页备注公司名，我们会在 1 个工作日内联系你。")}</p>
      </div>

      <p className="text-xs text-ink-3">
        {t("提示：分数为本次抽样结果，AI 回答有波动，建议多次复测取趋势（搜不到 ≠ 不存在，只是还没被 AI 收录）。更多能力（生成 AI 可读企业主页、行业高频问答）在升级方案里。")}
      </p>
    </section>
  );
}
