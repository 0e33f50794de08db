// "AI 技能包": puts the program's picture and video skill pack into the AI
// tools on this computer, exports it, and hands out how to call it.
import { Check, ClipboardCopy, Package, Wallet, Wand2 } from "lucide-react";
import { useRef, useState } from "react";
import { cmd } from "../bridge";
import { CopyKeyButton } from "../components/CopyKeyButton";
import { useCopied } from "../components/useCopied";
import { Sentence, useI18n } from "../i18n";
import { copyText } from "../lib/ui";
import { IMAGE_MODELS, IMAGE_SIZES, VIDEO_MODELS } from "./media/catalog";
import { PageHeader } from "../shell/PageHeader";
import { errorText } from "../shell/events";
import type { DeviceKey, PageProps } from "../shell/types";
import { CodeBox } from "./tools/CodeBox";
import {
  CLOUD_API,
  COMMAND_CHEATSHEET,
  installSummary,
  skillInstructions,
  splitInstalled,
  type InstallResult,
} from "./tools/skillPackModel";
import "./tools/tools.css";

export interface SkillPackProps extends PageProps {
  deviceKey?: (DeviceKey & { key?: string | null }) | null;
}

const EXAMPLES = ["帮我画一只橘猫宇航员", "做个抖音美食封面", "把这张图背景换成星空（图生图）", "生成一段海浪的短视频", "一次画春夏秋冬四张图"];

export default function SkillPack({ viewId, deviceKey, onToast, onRecharge }: SkillPackProps) {
  const { t } = useI18n();
  const [installing, setInstalling] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [result, setResult] = useState<InstallResult | null>(null);
  const busy = useRef({ install: false, export: false });
  const instructions = useCopied(1800);
  const key = typeof deviceKey?.key === "string" && deviceKey.key ? deviceKey.key : null;
  const { ready, exp } = splitInstalled(result);

  const install = async () => {
    if (busy.current.install) return;
    busy.current.install = true;
    setInstalling(true);
    try {
      const r = await cmd.install_skill_pack<InstallResult>();
      setResult(r);
      onToast(installSummary(r, t));
    } catch (e) {
      onToast(t("安装失败：{err}", { err: errorText(e) }));
    } finally {
      busy.current.install = false;
      setInstalling(false);
    }
  };

  const exportPack = async () => {
    if (busy.current.export) return;
    busy.current.export = true;
    setExporting(true);
    try {
      const path = await cmd.export_skill_pack<string>({ dest: null });
      onToast(t("已导出技能包到：{path}", { path }));
    } catch (e) {
      onToast(t("导出失败：{err}", { err: errorText(e) }));
    } finally {
      busy.current.export = false;
      setExporting(false);
    }
  };

  const copyInstructions = async () => {
    const ok = await instructions.copy(skillInstructions(key, result?.default_dir ?? null));
    onToast(t(ok ? "已复制说明文档 —— 粘给任意 AI 即可调用" : "复制失败"));
  };

  const copyId = async (id: string) => {
    if (await copyText(id)) onToast(t("已复制 {id}", { id }));
  };

  const chip = (id: string, tag: string | null) => (
    <button key={id} type="button" className="tl-chip" data-copy-id={id} title={t("点击复制")} onClick={() => void copyId(id)}>
      <span className="font-mono">{id}</span>
      {tag ? <span className="badge badge-neutral">{tag}</span> : null}
    </button>
  );

  return (
    <section data-page={viewId} className="col tl-page">
      <PageHeader
        icon={<Package size={22} />}
        title="AI 技能包"
        subtitle="把作图 / 视频打包给任意 AI 工具 CLI 调用 · OpenClaw / ClawX / Hermes / Claude Code"
      >
        {key ? (
          <>
            <CopyKeyButton apiKey={key} onToast={onToast} />
            <button type="button" className="btn btn-sm" onClick={onRecharge}>
              <Wallet size={12} />
              {t("充值")}
            </button>
          </>
        ) : null}
      </PageHeader>

      <p className="text-sm text-ink-2">
        <Sentence
          text="这是一个{pack}（SKILL.md + 能跑的脚本）。导出后把{folder}文件夹拷进任意 AI 工具的技能目录，那个 AI 就能自己「画图 / 生成视频」。Key 已内置（脚本自动读本机设备 Key），对方无需再配。"
          vars={{ pack: <strong className="text-accent">{t("通用技能包")}</strong>, folder: <code className="font-mono">kavio-aigc</code> }}
        />
      </p>

      <div className="tl-grid">
        <button
          type="button"
          className="card col tl-big"
          data-skillpack="install"
          data-action-id="runtime.skillpack.install"
          disabled={installing}
          onClick={() => void install()}
        >
          <span className="row tl-gap-6">
            <Wand2 size={16} className="text-accent" />
            <span className="badge badge-success">{t("推荐")}</span>
          </span>
          <strong>{t("① 一键装进已装的 AI 工具")}</strong>
          <span className="text-sm text-ink-3">
            {installing
              ? t("正在安装…")
              : t("自动探测 Claude / OpenClaw·ClawX / Hermes，把技能包拷进各自 skills 目录，并导出一份到 ~/.kavio。装完直接对它说「画张图」。")}
          </span>
        </button>
        <button type="button" className="card col tl-big" data-skillpack="copy" onClick={() => void copyInstructions()}>
          <span className="row tl-gap-6">
            {instructions.copied ? <Check size={16} className="text-success" /> : <ClipboardCopy size={16} className="text-accent" />}
            <span className="badge badge-neutral">{t("一段文字")}</span>
          </span>
          <strong>{t("② 复制说明文档")}</strong>
          <span className="text-sm text-ink-3">
            {t("复制一段说明（含调用命令 + Key + 模型）到剪贴板，粘给任意 AI 对话框，它照着调用。")}
          </span>
        </button>
      </div>

      <div className="row tl-wrap text-sm">
        <button type="button" className="btn btn-ghost btn-sm" data-skillpack="export" disabled={exporting} onClick={() => void exportPack()}>
          {t(exporting ? "导出中…" : "或导出到我指定的文件夹")}
        </button>
        {ready.length > 0 ? (
          <span className="text-success" data-skillpack="ready">
            {t("✓ 已装入：")}
            {ready.join("、")}
          </span>
        ) : null}
        {exp.length > 0 ? (
          <span className="text-ink-3" data-skillpack="experimental">
            {t("· {names}（实验性，已拷入但未验证是否生效）", { names: exp.join("、") })}
          </span>
        ) : null}
      </div>

      <div className="card col tl-card">
        <h3 className="tl-title">{t("装完怎么用？在 AI 里这样说（不用记命令）")}</h3>
        <p className="text-sm text-ink-2">
          {t("技能包装进 AI 工具后，不用记任何命令，直接用大白话告诉 AI 你想要什么，它会自己调用脚本作图或出视频：")}
        </p>
        <div className="row tl-wrap">
          {EXAMPLES.map((x) => (
            <span key={x} className="badge badge-neutral">{t("「{x}」", { x: t(x) })}</span>
          ))}
        </div>
        <p className="text-xs text-ink-3">{t("小提示：说得越具体（风格、尺寸、用途）效果越好；做好的文件会存在当前工作目录里。")}</p>
      </div>

      <div className="card col tl-card">
        <h3 className="tl-title">{t("没自动装上 / 用的是别的工具？手动把 kavio-aigc 拷进对应目录（右上角复制路径）")}</h3>
        <span className="text-sm">Claude Code</span>
        <CodeBox text="~/.claude/skills/kavio-aigc/" onToast={onToast} />
        <span className="text-sm">{t("OpenClaw / ClawX（便携版在 exe 同级 data/.openclaw/skills/）")}</span>
        <CodeBox text="~/.openclaw/skills/kavio-aigc/" onToast={onToast} />
        <span className="text-sm">
          Hermes{" "}
          <span className="text-ink-3">{t("（实验性，未验证是否识别；用不了请改用 Claude Code / ClawX）")}</span>
        </span>
        <CodeBox text={"%LOCALAPPDATA%\\hermes\\skills\\aigc\\kavio-aigc\\"} onToast={onToast} />
        <p className="text-xs text-ink-3">
          {t("拷好后重启该工具，对它说「帮我画一张猫」「生成一段海浪视频」即可。其它工具放它自己的 skills 目录同理。")}
        </p>
      </div>

      <div className="card col tl-card">
        <h3 className="tl-title">{t("接口与模型（点击即复制）")}</h3>
        <span className="text-sm">{t("API 端点（Base URL）")}</span>
        <CodeBox text={CLOUD_API} onToast={onToast} />
        <span className="text-sm">{t("作图模型")}</span>
        <div className="row tl-wrap">{IMAGE_MODELS.map((m) => chip(m.id, m.recommend ? t("推荐") : null))}</div>
        <span className="text-sm">{t("图片尺寸")}</span>
        <div className="row tl-wrap">{IMAGE_SIZES.map((s) => chip(s.id, t(s.label)))}</div>
        <span className="text-sm">{t("视频模型")}</span>
        <div className="row tl-wrap">{VIDEO_MODELS.map((m) => chip(m.id, m.recommend ? t("推荐") : null))}</div>
      </div>

      <div className="card col tl-card">
        <h3 className="tl-title">{t("命令速查（拷到终端即可验证）")}</h3>
        <CodeBox text={t(COMMAND_CHEATSHEET)} onToast={onToast} />
      </div>
    </section>
  );
}
