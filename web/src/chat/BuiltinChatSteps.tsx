// The pieces of the built-in chat's column: a tool step with its output, a
// tool's notice, an approval card, and the preview pane beside the
// conversation.
import { Fragment, useMemo, useRef, type ReactNode } from "react";
import { Info, Loader2 } from "lucide-react";
import { convertFileSrc } from "../bridge";
import { Sentence, useI18n } from "../i18n";
import { DocumentPreview } from "../files/DocumentPreview";
import { makePreviewHost } from "../files/previewHost";
import { warningLines } from "./approvalWarnings";
import { lineCount, TOOL_NAMES, type ApprovalItem, type NoticeItem, type PreviewItem, type ToolItem } from "./builtinTurn";
import { Collapsible, InlineDiff, ProducedFileChip } from "./messageParts";
import { pathsInOutput, worthChip } from "./files";
import { changeLines, namesOf, notNamedText, TEMP_CHANGES_LINE, UNNAMED_LINE, type ChangeLine } from "./sandboxChanges";
import { hasMarks, VisibleText } from "./visibleText";

export function ToolStep({ item, onPreview }: { item: ToolItem; onPreview: (p: PreviewItem | string) => void }) {
  const { t } = useI18n();
  const known = TOOL_NAMES[item.name];
  const label = known ? t(known) : item.name;
  if (item.phase === "running") {
    if (item.name === "run_command")
      return (
        <div className="bc-tool" data-step="running">
          {t("运行：")}
          <VisibleText text={item.command ?? ""} />
          {item.output ? <pre className="ac-output">{item.output}</pre> : null}
        </div>
      );
    if (item.name === "generate_image") return <div className="bc-tool">{t("正在作图：{prompt}", { prompt: item.prompt ?? "" })}</div>;
    if (item.name === "generate_video")
      return (
        <div className="bc-tool">
          {t("正在出片，约 1-3 分钟…")} {item.output}
        </div>
      );
    return (
      <div className="bc-tool">
        <Loader2 size={12} className="animate-spin" /> {t("处理中…")}
      </div>
    );
  }
  if (item.phase === "error")
    return (
      <div className="bc-tool bc-tool-err" data-step="error">
        {t("{label}：{message}", { label, message: t(item.message ?? "") })}
      </div>
    );
  if (item.name === "generate_image" && (item.b64 || item.url)) {
    const src = item.b64 ? "data:image/png;base64," + item.b64 : (item.url as string);
    return (
      <div className="bc-tool" data-step="done">
        {t("已生成：")}
        {item.prompt}
        <img src={src} alt={item.prompt ?? ""} title={t("点击放大")} className="bc-thumb" onClick={() => onPreview({ kind: "image", src, caption: item.prompt })} />
      </div>
    );
  }
  if (item.name === "generate_video" && item.path) {
    const path = item.path;
    return (
      <div className="bc-tool" data-step="done">
        {t("已生成视频：")}
        {item.prompt}
        <button type="button" className="btn btn-sm" onClick={() => onPreview({ kind: "video", src: convertFileSrc(path), caption: t("生成的视频") })}>
          {t("在右侧播放")}
        </button>
      </div>
    );
  }
  if (item.name === "run_command") {
    const out = item.output ?? "";
    const short = out.split("\n").length <= 6 && out.length <= 400;
    return (
      <div className="bc-tool" data-step="done" data-tool={item.name}>
        {"$ "}
        <VisibleText text={item.command ?? ""} />
        {short ? (
          out ? <pre className="ac-output">{out}</pre> : null
        ) : (
          <Collapsible label={t("查看输出（{n} 行）", { n: out.split("\n").length })}>
            <pre className="ac-output">{out}</pre>
          </Collapsible>
        )}
        {pathsInOutput(out).map((p) => (
          <ProducedFileChip key={p} path={p} onPreview={(x) => onPreview(x)} />
        ))}
      </div>
    );
  }
  const hasDiff = (item.name === "write_file" || item.name === "edit_file") && (item.oldStr || item.newStr);
  return (
    <div className="bc-tool" data-step="done" data-tool={item.name}>
      {t("{label}：{path}", { label, path: item.path ?? "" })} ✓
      {item.path && worthChip(item.path) ? <ProducedFileChip path={item.path} onPreview={(x) => onPreview(x)} /> : null}
      {hasDiff ? (
        <Collapsible label={t("查看改动（-{o} +{n} 行）", { o: lineCount(item.oldStr), n: lineCount(item.newStr) })}>
          <InlineDiff path={item.path} oldText={item.oldStr} newText={item.newStr} />
        </Collapsible>
      ) : null}
    </div>
  );
}

/** A notice in the turn: a quiet line of information, neither a step nor an error. */
export function NoticeLine({ item }: { item: NoticeItem }) {
  const { t } = useI18n();
  return (
    <div className="bc-notice" role="note" data-notice={item.tool}>
      <Info size={13} aria-hidden="true" />
      <span>{t(item.message)}</span>
    </div>
  );
}

export function ApprovalCard({ item, onAnswer }: { item: ApprovalItem; onAnswer: (ok: boolean) => void }) {
  const { t, lang } = useI18n();
  const ask =
    item.tool === "run_command"
      ? item.needs
        ? "AI 想在沙箱外跑命令：{target}，是否允许？"
        : "AI 想跑命令：{target}，是否允许？"
      : item.tool === "edit_file"
        ? "AI 想改文件：{target}，是否允许？"
        : "AI 想写文件：{target}，是否允许？";
  const target = (item.tool === "run_command" ? item.command : item.path) ?? "";
  const changes = item.needs ? changeLines(item.changes, item.where, item.moreWhere) : [];
  const files = namesOf(changes);
  return (
    <div className="bc-approval" data-approval={item.id} data-decided={item.decided ?? ""}>
      <div>
        <Sentence text={ask} vars={{ target: <VisibleText text={target} /> }} />
      </div>
      {[target, ...files].some(hasMarks) ? (
        <div className="bc-approval-marks" role="note" data-hidden-marks="">
          {t("这里有看不见的字符、特殊空白或特殊换行，已换成 ⟨U+…⟩ 标记显示；批准前请看清楚。")}
        </div>
      ) : null}
      {item.needs ? (
        <div className="bc-approval-why" data-needs={item.needs}>
          {item.reason ? <span>{t(item.reason)}</span> : null}
          {changes.map((line, i) => (
            <span key={i} data-change={line.change}>
              <ChangeSentence line={line} />
            </span>
          ))}
          {item.notNamed ? <span data-not-named>{t(notNamedText(item.changes), { n: item.notNamed })}</span> : null}
          {item.unnamed ? <span data-unnamed>{t(UNNAMED_LINE)}</span> : null}
          {item.tempChanges ? <span data-temp-changes>{t(TEMP_CHANGES_LINE)}</span> : null}
        </div>
      ) : null}
      {item.warnings?.length ? (
        <div className="bc-approval-warn" role="alert">
          {warningLines(item.warnings, item.warningKinds, t, lang).map((w, i) => (
            <div key={i} data-warning>
              {w}
            </div>
          ))}
        </div>
      ) : null}
      {item.oldStr || item.newStr ? (
        <Collapsible label={t("查看改动（-{o} +{n} 行）", { o: lineCount(item.oldStr), n: lineCount(item.newStr) })}>
          <InlineDiff path={item.path} oldText={item.oldStr} newText={item.newStr} />
        </Collapsible>
      ) : null}
      {item.decided ? (
        <strong>{item.decided === "approved" ? t("✅ 已批准") : t("已拒绝")}</strong>
      ) : (
        <span className="bc-approval-btns">
          <button type="button" className="btn btn-primary btn-sm" onClick={() => onAnswer(true)}>
            {t("批准")}
          </button>
          <button type="button" className="btn btn-sm" onClick={() => onAnswer(false)}>
            {t("拒绝")}
          </button>
        </span>
      )}
    </div>
  );
}

/** One change on the card to leave the sandbox, its names drawn as the shell and the file system get them. */
function ChangeSentence({ line }: { line: ChangeLine }) {
  const { lang } = useI18n();
  const { where, file, via } = line.names;
  const vars: Record<string, ReactNode> = {};
  if (where)
    vars.where = where.map((w, i) => (
      <Fragment key={i}>
        {i ? (lang === "en" ? ", " : "、") : null}
        <VisibleText text={w} />
      </Fragment>
    ));
  if (file !== undefined) vars.file = <VisibleText text={file} />;
  if (via !== undefined) vars.via = <VisibleText text={via} />;
  return <Sentence text={line.text} vars={vars} />;
}

export function PreviewPane({
  item,
  zoom,
  setZoom,
  sendToAgent,
}: {
  item: PreviewItem | null;
  zoom: number;
  setZoom: (z: number) => void;
  sendToAgent: (text: string) => void;
}) {
  const { t } = useI18n();
  const send = useRef(sendToAgent);
  send.current = sendToAgent;
  const host = useMemo(() => makePreviewHost((text) => send.current(text)), []);
  if (!item)
    return (
      <div className="bc-empty">
        <p>{t("图片 / 视频 / 网页 / PPT · Word · Excel · PDF 都在这里预览")}</p>
        <p className="ws-muted">{t("让它「画一张…」「做个 PPT…」「整理成表格…」，成果就出现在这里")}</p>
      </div>
    );
  if (item.kind === "image")
    return (
      <div className="bc-preview" data-preview="image">
        <div className="bc-tabs">
          <span>{item.caption || t("预览")}</span>
          <button type="button" className="btn btn-sm" onClick={() => setZoom(Math.max(0.25, zoom - 0.25))}>
            {t("缩小")}
          </button>
          <span>{Math.round(zoom * 100)}%</span>
          <button type="button" className="btn btn-sm" onClick={() => setZoom(Math.min(4, zoom + 0.25))}>
            {t("放大")}
          </button>
          <button type="button" className="btn btn-sm" onClick={() => setZoom(1)}>
            {t("还原")}
          </button>
        </div>
        <img src={item.src} alt={item.caption ?? ""} style={{ transform: `scale(${zoom})`, transformOrigin: "top left" }} />
      </div>
    );
  if (item.kind === "video")
    return (
      <div className="bc-preview" data-preview="video">
        <span>{item.caption || t("视频预览")}</span>
        <video src={item.src} loop autoPlay controls />
      </div>
    );
  if (item.kind === "html")
    return (
      <div className="bc-preview" data-preview="html">
        <span>{item.caption || t("网页预览")}</span>
        <iframe title={item.caption || "preview"} sandbox="allow-scripts" srcDoc={item.html} />
      </div>
    );
  return (
    <div className="bc-preview" data-preview="doc">
      <DocumentPreview host={host} path={item.path} name={item.caption ?? item.path} />
    </div>
  );
}
