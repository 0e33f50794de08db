// The cloud top-up guide: the device key's state and balance with top-up and
// refresh, one-click configuration of the installed tools, a configuration
// document for any other AI tool, and the addresses, model ids and snippets
// for configuring a tool by hand.
import { Check, ChevronDown, ChevronRight, Copy, RefreshCw, Wallet } from "lucide-react";
import { useState } from "react";
import { openUrl } from "../bridge";
import { CHAT_MODEL_GROUPS } from "../chatModels";
import { CopyKeyButton } from "../components/CopyKeyButton";
import { useCopied } from "../components/useCopied";
import { SITE_URL } from "../config";
import { useI18n } from "../i18n";
import { UNREAD_BALANCE_TEXT, balanceState } from "../lib/balance";
import { copyText } from "../lib/ui";
import type { PageProps } from "../shell/types";
import { ANTHROPIC_BASE, OPENAI_BASE, configDocument, shownKey } from "./guide/document";
import { IMAGE_MODELS } from "./media/catalog";
import type { MediaKey } from "./media/shared";
import "./media/media.css";

export interface GuideProps extends PageProps {
  deviceKey?: MediaKey | null;
  onRefreshBalance?: () => void;
  balanceRefreshing?: boolean;
  onApplyZeplon?: () => void;
  onUseOwnKey?: () => void;
}

const POPULAR: readonly (readonly [string, string])[] = [
  ["deepseek-v4-flash", "最快最省"],
  ["claude-sonnet-5", "编程之王"],
  ["gpt-5.4", "OpenAI 旗舰"],
  ["gemini-3.1-pro-preview", "谷歌"],
  ["kimi-k3", "超长上下文"],
  ["gpt-image-2", "画图"],
];

function CopyBox({ text, onToast }: { text: string; onToast: (text: string) => void }) {
  const { t } = useI18n();
  const { copied, copy } = useCopied(1600);
  return (
    <div className="row" style={{ gap: 8, alignItems: "flex-start" }} data-copybox>
      <pre className="media-log" style={{ flex: 1, margin: 0 }}>
        {text}
      </pre>
      <button
        type="button"
        className="btn btn-sm"
        onClick={() => void copy(text).then((ok) => onToast(t(ok ? "已复制" : "复制失败")))}
      >
        {copied ? <Check size={12} /> : <Copy size={12} />}
        {t(copied ? "已复制" : "复制")}
      </button>
    </div>
  );
}

export default function Guide(props: GuideProps) {
  const { onToast, onRecharge, deviceKey, balanceRefreshing = false } = props;
  const { t } = useI18n();
  const { copied: docCopied, copy: copyDoc } = useCopied(1800);
  const [allOpen, setAllOpen] = useState(false);
  const key = deviceKey?.key;
  const charged = Boolean(deviceKey?.charged);
  // A key whose balance could not be read is not waiting for a top-up: nothing is known.
  const unread = Boolean(key) && balanceState(deviceKey) === "unread";
  const balance = deviceKey?.balance?.text ?? null;
  const usedKey = key || "你的Key";

  const copyModel = (id: string) =>
    void copyText(id).then((ok) => {
      if (ok) onToast(t("已复制模型名 {id}", { id }));
    });
  const copyDocument = async () => {
    if (await copyDoc(configDocument(key, deviceKey?.recharge_url || undefined))) {
      onToast(t("已复制配置串 —— 粘给任何 AI 即可"));
    } else onToast(t("复制失败"));
  };

  const steps = [
    { done: Boolean(key), title: "生成专属 Key", line: key ? "已绑定本机" : "稍等几秒自动生成" },
    { done: charged, title: "微信/支付宝充值", line: charged ? "余额已可用" : "¥20 起充，到账即时" },
    { done: charged, title: "开始用 AI", line: "聊天、写代码、画图、视频" },
  ];

  return (
    <section data-page={props.viewId} className="col media-page" style={{ gap: 16 }}>
      <div className="card col" style={{ gap: 10, padding: 16 }} data-section="status">
        <h1 className="shell-page-title row" style={{ gap: 8 }}>
          <Wallet size={22} />
          {t("zeplon云充值 · 免费装工具，充值用 AI")}
        </h1>
        <p className="muted">
          {t("Kavio 会给这台电脑生成专属 Key。你不用注册国外账号，也不用填信用卡；充值后这个 Key 就能在 ClawX、Claude Code、Codex 里调用大模型。")}
        </p>
        <div className="card col" style={{ padding: 10 }} data-state>
          <span className="muted small">{t("当前状态")}</span>
          <strong>{t(charged ? "已开通" : unread ? "查不到余额" : key ? "待充值开通" : "正在生成 Key")}</strong>
          <span className="small">
            {charged
              ? t("余额 {bal}", { bal: balance || t("可用") })
              : unread
                ? t(UNREAD_BALANCE_TEXT)
                : t("充值后即可使用 AI")}
          </span>
        </div>
        <div className="row" style={{ gap: 12, flexWrap: "wrap" }}>
          {steps.map((s, i) => (
            <div key={s.title} className="row" style={{ gap: 6 }} data-step={i + 1} data-done={s.done}>
              <span className="badge">{s.done ? <Check size={12} /> : i + 1}</span>
              <span className="col">
                <strong>{t(s.title)}</strong>
                <span className="muted small">{t(s.line)}</span>
              </span>
            </div>
          ))}
        </div>
        <div className="row" style={{ gap: 8, flexWrap: "wrap" }} data-key-row>
          <code>{key ? shownKey(key) : t("检测中…")}</code>
          {key ? <CopyKeyButton apiKey={key} onToast={onToast} /> : null}
          {balance ? <span data-balance>{t("余额 {bal}", { bal: balance })}</span> : null}
          <button type="button" className="btn btn-sm btn-primary" onClick={onRecharge}>
            {t(charged ? "继续充值" : "去充值开通")}
          </button>
          <button
            type="button"
            className="btn btn-sm"
            disabled={balanceRefreshing}
            title={t("充值后点这里确认是否到账")}
            onClick={() => props.onRefreshBalance?.()}
          >
            <RefreshCw size={12} className={balanceRefreshing ? "spin" : undefined} />
            {t("刷新余额")}
          </button>
        </div>
      </div>

      {props.onUseOwnKey ? (
        <button type="button" className="btn col btn-card" onClick={props.onUseOwnKey}>
          <strong>{t("我有自己的 API Key，不用zeplon云")}</strong>
          <span className="muted small">
            {t("DeepSeek / Kimi / 智谱官方 Key，或任意中转站 Key 都行 —— 去「AI 设置」粘贴即用；zeplon云暂时不稳时也可先切过去应急。")}
          </span>
          <span>{t("去配置 →")}</span>
        </button>
      ) : null}

      <div className="card col" style={{ gap: 8, padding: 16 }} data-section="howto">
        <strong>{t("充值后怎么用")}</strong>
        <span className="muted small">{t("小白点「自动配好」；会折腾的再看复制配置")}</span>
        {props.onApplyZeplon ? (
          <button
            type="button"
            className="btn col btn-card"
            data-action-id="runtime.driver.apply_everywhere"
            onClick={props.onApplyZeplon}
          >
            <span className="badge">{t("推荐")}</span>
            <strong>{t("① 自动配好已装工具")}</strong>
            <span className="muted small">
              {t("自动探测已装的 Claude Code / Codex / ClawX / OpenClaw / Hermes，把 Key 和模型一次写好。")}
            </span>
          </button>
        ) : null}
        <button type="button" className="btn col btn-card" onClick={() => void copyDocument()} data-copy-doc>
          <span className="badge">{t("一段文字")}</span>
          <strong className="row" style={{ gap: 6 }}>
            {docCopied ? <Check size={14} /> : null}
            {t("② 复制配置文档")} <span className="muted small">{t("进阶")}</span>
          </strong>
          <span className="muted small">{t("把地址、Key、模型清单和接入方法打包成一段文字，粘给任何 AI 工具让它自己配好。")}</span>
          <code className="small">{t("# zeplon云配置 · 地址 {base} · Key sk-… · 模型 deepseek-v4-flash …", { base: OPENAI_BASE })}</code>
        </button>
      </div>

      <div className="muted small" style={{ textAlign: "center" }}>
        {t("下面是进阶手动配置，普通用户不用看")}
      </div>

      <div className="card col" style={{ gap: 10, padding: 16 }} data-section="manual">
        <strong>{t("这台电脑现在就是一个「中转站」")}</strong>
        <span className="muted small">
          {t("下面的地址、Key 和模型名，填进任何支持 OpenAI 兼容接口的 AI 工具都能用。")}
        </span>
        <strong>{t("① API 地址（填到工具的 Base URL）")}</strong>
        <span className="small">{t("通用地址 · OpenAI 标准（多数工具 / Codex / ClawX）")}</span>
        <CopyBox text={OPENAI_BASE} onToast={onToast} />
        <span className="small">{t("Claude 专用地址（Claude Code 用）")}</span>
        <CopyBox text={ANTHROPIC_BASE} onToast={onToast} />

        <strong>{t("② 热门模型（填到工具的「模型名」）")}</strong>
        <div className="row media-preset-row">
          {POPULAR.map(([id, tag]) => (
            <button key={id} type="button" className="btn btn-sm media-chip" title={t("点击复制模型名")} onClick={() => copyModel(id)}>
              {id} <span className="badge">{t(tag)}</span>
            </button>
          ))}
        </div>
        <button type="button" className="btn btn-sm btn-ghost" aria-expanded={allOpen} onClick={() => setAllOpen(!allOpen)}>
          {allOpen ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
          {t("展开全部模型清单（聊天 + 画图，点击即复制 id）")}
        </button>
        {allOpen ? (
          <div className="col" style={{ gap: 6 }} data-all-models>
            {CHAT_MODEL_GROUPS.map((g) => (
              <div key={g.group} className="col" style={{ gap: 4 }}>
                <span className="small">{t(g.group)}</span>
                <div className="row media-preset-row">
                  {g.items.map((m) => (
                    <button key={m.id} type="button" className="btn btn-sm media-chip" title={t(m.desc)} onClick={() => copyModel(m.id)}>
                      {m.id}
                      {m.recommend ? <span className="badge">{t("推荐")}</span> : null}
                    </button>
                  ))}
                </div>
              </div>
            ))}
            <span className="small">{t("画图模型（AI 作图用）")}</span>
            <div className="row media-preset-row">
              {IMAGE_MODELS.map((m) => (
                <button key={m.id} type="button" className="btn btn-sm media-chip" title={t(m.desc)} onClick={() => copyModel(m.id)}>
                  {m.id}
                </button>
              ))}
            </div>
          </div>
        ) : null}

        <strong>{t("③ 各平台接入示例")}</strong>
        <span className="small">{t("Claude Code（命令行）")}</span>
        <CopyBox text={`export ANTHROPIC_BASE_URL=${ANTHROPIC_BASE}\nexport ANTHROPIC_AUTH_TOKEN=${usedKey}`} onToast={onToast} />
        <span className="muted small">
          {t("提示：Kavio「zeplon云·充值」里点「自动配好」即可写入 ClawX / OpenClaw，不用手动填。")}
        </span>
        <span className="small">{t("Codex（~/.codex/config.toml）")}</span>
        <CopyBox
          text={[
            'model = "deepseek-v4-flash-codex"',
            'model_provider = "zeplon"',
            "",
            "[model_providers.zeplon]",
            `base_url = "${OPENAI_BASE}"`,
            'wire_api = "responses"',
          ].join("\n")}
          onToast={onToast}
        />
        <span className="small">{t("ClawX / 其它 OpenAI 兼容工具")}</span>
        <span className="muted small">
          {t("添加「OpenAI 兼容」供应商，Base URL 填 {oai}，Key 填上面的 Key，模型填上面任一。", { oai: OPENAI_BASE })}
        </span>
      </div>

      <div className="row muted small" style={{ gap: 6, justifyContent: "center" }}>
        <a href="#" onClick={(e) => (e.preventDefault(), void openUrl(SITE_URL).catch(() => {}))}>
          {t("全部模型与价格 · 官网")}
        </a>
        <span>·</span>
        <span>{t("余额永久有效，按量计费，不用不扣")}</span>
      </div>
    </section>
  );
}
