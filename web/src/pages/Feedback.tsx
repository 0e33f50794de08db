// Feedback: a problem report or suggestion with pasted screenshots and, if
// wanted, the redacted diagnostics text, sent with one click or by e-mail; the
// diagnostics copied, the log folder opened, and remote assistance for when
// the author needs to look for themself.
import { useCallback, useEffect, useRef, useState, type ClipboardEvent } from "react";
import { Image as ImageIcon, LifeBuoy, Loader2, X } from "lucide-react";
import { cmd, openUrl } from "../bridge";
import { FEEDBACK_EMAIL, UU_REMOTE_DOWNLOAD_URL } from "../config";
import { useI18n } from "../i18n";
import { useEventLine } from "../lib/useEventLine";
import { copyText } from "../lib/ui";
import { errorText } from "../shell/events";
import { useLocalStore } from "../store";
import { APP_VERSION } from "../shell/version";
import {
  ASSIST_HOURS,
  ASSIST_POLL_MS,
  DIAG_FAILED_TEXT,
  UPLOAD_JPEG_QUALITY,
  clearDraft,
  fileName,
  mailtoUrl,
  readDraft,
  submittedMessage,
  uploadSize,
  writeDraft,
  type Shot,
} from "./feedback/model";
import "./feedback/feedback.css";

export interface FeedbackProps {
  viewId?: string;
  /** The application version; the shell's own when not given. */
  version?: string;
  onToast: (text: string) => void;
}

interface AssistStatus {
  running: boolean;
  device_id?: string | null;
  remaining_secs?: number | null;
  audit_log?: string;
  supported?: boolean;
}

interface RemoteClientStatus {
  installed?: boolean;
  portable_available?: boolean;
  can_auto_install?: boolean;
  download_page?: string | null;
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error?.message ?? "读取图片失败");
    reader.readAsDataURL(file);
  });
}

/** The reduced JPEG copy of an image as base64; nothing when it cannot be drawn. */
async function uploadCopy(image: Blob): Promise<string | undefined> {
  try {
    if (typeof createImageBitmap !== "function") return undefined;
    const bitmap = await createImageBitmap(image);
    const size = uploadSize(bitmap.width, bitmap.height);
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) return undefined;
    ctx.drawImage(bitmap, 0, 0, size.width, size.height);
    bitmap.close();
    const jpeg = canvas.toDataURL("image/jpeg", UPLOAD_JPEG_QUALITY);
    const comma = jpeg.indexOf(",");
    return comma >= 0 && jpeg.startsWith("data:image/jpeg") ? jpeg.slice(comma + 1) : undefined;
  } catch {
    return undefined;
  }
}

export default function Feedback({ viewId = "feedback", version = APP_VERSION, onToast }: FeedbackProps) {
  const { t } = useI18n();
  const [initial] = useState(readDraft);
  const [message, setMessage] = useState(initial.message);
  const [shots, setShots] = useState<Shot[]>(() => initial.shots.map((path) => ({ path })));
  const [includeDiag, setIncludeDiag] = useState(initial.includeDiag);
  const [uploadShots, setUploadShots] = useState(initial.uploadShots);
  const [submitting, setSubmitting] = useState(false);
  // The diagnostics collected, read at once by the steps that send them.
  const [{ diag }, diagStore] = useLocalStore<{ diag: string | null }>(() => ({ diag: null }));
  const [collecting, setCollecting] = useState(false);
  const [lastReply, setLastReply] = useState<string | null>(null);
  const [assist, setAssist] = useState<AssistStatus | null>(null);
  const [assistBusy, setAssistBusy] = useState(false);
  const [assistLine, setAssistLine] = useState<string | null>(null);
  const [client, setClient] = useState<RemoteClientStatus | null>(null);
  const [clientBusy, setClientBusy] = useState(false);
  const [clientLine, setClientLine] = useState<string | null>(null);
  const alive = useRef(true);

  useEventLine("kavio:remote_assist", (line) => setAssistLine(line));
  useEventLine("kavio:uuremote_progress", (line) => setClientLine(line));

  useEffect(() => {
    writeDraft({ message, shots: shots.map((s) => s.path), includeDiag, uploadShots });
  }, [message, shots, includeDiag, uploadShots]);

  const readAssist = useCallback(async () => {
    try {
      const s = await cmd.remote_assist_status<AssistStatus>();
      if (alive.current && s) setAssist(s);
    } catch {
      // The section keeps what it showed.
    }
  }, []);

  const readClient = useCallback(async () => {
    try {
      const s = await cmd.uu_remote_status<RemoteClientStatus>();
      if (alive.current && s) setClient(s);
    } catch {
      // Without a status the section offers the download page only.
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void readAssist();
    void readClient();
    const timer = setInterval(() => void readAssist(), ASSIST_POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, [readAssist, readClient]);

  const collect = async (force: boolean): Promise<string> => {
    const known = diagStore.get().diag;
    if (known !== null && !force) return known;
    setCollecting(true);
    let text: string;
    try {
      const reply = await cmd.collect_diagnostics<string>();
      text = typeof reply === "string" ? reply : DIAG_FAILED_TEXT;
    } catch {
      text = DIAG_FAILED_TEXT;
    }
    diagStore.set({ diag: text });
    if (alive.current) setCollecting(false);
    return text;
  };

  const onPaste = async (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const images = Array.from(e.clipboardData?.files ?? []).filter((f) => f.type.startsWith("image/"));
    if (images.length === 0) return;
    e.preventDefault();
    for (const file of images) {
      try {
        const dataUrl = await readAsDataUrl(file);
        const path = await cmd.save_feedback_shot<string>({ dataUrl });
        const upload = await uploadCopy(file);
        if (!alive.current) return;
        setShots((prev) => [...prev, { path: String(path), preview: dataUrl, upload }]);
        onToast(t("截图已附上"));
      } catch (err) {
        onToast(t("附截图失败：{err}", { err: errorText(err) }));
      }
    }
  };

  const submit = async () => {
    if (message.trim() === "") {
      onToast(t("请先写一句你遇到的问题或建议"));
      return;
    }
    setSubmitting(true);
    try {
      const assistId = assist?.running && assist.device_id ? assist.device_id : null;
      const reply = await cmd.submit_feedback<string>({
        message: submittedMessage(message, assistId),
        includeDiagnostics: includeDiag,
        shots: shots.map((s) => s.path),
        shotData: uploadShots ? shots.flatMap((s) => (s.upload ? [s.upload] : [])) : [],
      });
      const text = String(reply ?? "");
      onToast(text);
      if (!alive.current) return;
      setLastReply(text);
      setMessage("");
      setShots([]);
      clearDraft();
    } catch (err) {
      onToast(t("提交失败：{err}", { err: errorText(err) }));
    } finally {
      if (alive.current) setSubmitting(false);
    }
  };

  const mail = async () => {
    const diagnostics = includeDiag ? await collect(false) : null;
    try {
      await openUrl(
        mailtoUrl({ email: FEEDBACK_EMAIL, version, message, shots: shots.map((s) => s.path), diagnostics }),
      );
    } catch {
      onToast(t("打开邮件失败，可手动发到 {email}", { email: FEEDBACK_EMAIL }));
    }
  };

  const copyDiagnostics = async () => {
    const text = await collect(false);
    onToast((await copyText(text)) ? t("已复制脱敏诊断，可贴到邮件/微信") : t("复制失败，请手动选择复制"));
  };

  const copyEmail = async () => {
    onToast((await copyText(FEEDBACK_EMAIL)) ? t("已复制邮箱：{email}", { email: FEEDBACK_EMAIL }) : FEEDBACK_EMAIL);
  };

  const openFolder = async (which: "shots" | "logs") => {
    try {
      if (which === "shots") await cmd.open_feedback_shots_dir();
      else await cmd.open_log_dir();
      onToast(t(which === "shots" ? "已打开截图文件夹" : "已打开日志文件夹"));
    } catch (err) {
      onToast(t("打开失败：{err}", { err: errorText(err) }));
    }
  };

  const startAssist = async () => {
    setAssistBusy(true);
    setAssistLine(null);
    try {
      const s = await cmd.remote_assist_start<AssistStatus>();
      if (alive.current && s) setAssist(s);
      onToast(t("远程协助已开启，请把协助编号发给作者"));
    } catch (err) {
      onToast(t("开启失败：{err}", { err: errorText(err) }));
    } finally {
      if (alive.current) setAssistBusy(false);
    }
  };

  const stopAssist = async () => {
    setAssistBusy(true);
    try {
      await cmd.remote_assist_stop();
      const s = await cmd.remote_assist_status<AssistStatus>();
      if (alive.current) {
        if (s) setAssist(s);
        setAssistLine(null);
      }
      onToast(t("已停止远程协助"));
    } catch (err) {
      onToast(t("停止失败：{err}", { err: errorText(err) }));
    } finally {
      if (alive.current) setAssistBusy(false);
    }
  };

  const openAudit = () => void cmd.remote_assist_open_audit().catch(() => undefined);

  const copyAssistId = async (id: string) => {
    onToast((await copyText(id)) ? t("已复制协助编号：{id}", { id }) : id);
  };

  const installClient = async () => {
    setClientBusy(true);
    setClientLine(null);
    try {
      const reply = await cmd.install_uu_remote<string>();
      onToast(String(reply ?? ""));
    } catch (err) {
      onToast(t("安装失败：{err}", { err: errorText(err) }));
    } finally {
      if (alive.current) setClientBusy(false);
      await readClient();
    }
  };

  const openDownloadPage = async () => {
    const url = client?.download_page || UU_REMOTE_DOWNLOAD_URL;
    try {
      await openUrl(url);
    } catch {
      onToast(t("打开失败，请手动访问 {url}", { url }));
    }
  };

  const running = assist?.running === true;
  const showAssist = assist === null || assist.supported !== false;

  return (
    <section data-page={viewId} className="col" style={{ gap: 16 }}>
      <header className="row fb-head">
        <LifeBuoy size={22} className="text-accent" />
        <div className="grow">
          <h1 className="shell-page-title">{t("意见反馈 · 报告问题")}</h1>
          <p className="shell-page-subtitle">{t("遇到 bug、有建议，都可以在这里告诉我们。日志会脱敏后再发送。")}</p>
        </div>
      </header>

      <div className="card row fb-contact text-sm">
        <span className="text-ink-2">{t("联系作者")}</span>
        <button type="button" className="btn btn-ghost btn-sm font-mono" title={t("点此复制邮箱")} onClick={() => void copyEmail()}>
          {FEEDBACK_EMAIL}
        </button>
        <span className="text-xs text-ink-3">{t("（点邮箱可复制）")}</span>
      </div>

      <div className="card col fb-form">
        <label className="text-sm font-bold text-ink-1" htmlFor="fb-message">
          {t("说说你遇到的问题或建议")}
        </label>
        <textarea
          id="fb-message"
          className="input fb-text"
          rows={5}
          value={message}
          placeholder={t("例如：装 Claude 一直失败 / 作图点了没反应 / 希望能加某个功能…（截图可以直接 Ctrl+V 粘贴进来）")}
          onChange={(e) => setMessage(e.target.value)}
          onPaste={(e) => void onPaste(e)}
        />
        <div className="row fb-shots">
          <span className="text-xs text-ink-3">{t("截图直接 Ctrl+V 粘贴（存在本机，作者需要时可发给他）")}</span>
          {shots.map((s, i) => (
            <span key={s.path + i} className="row fb-chip" data-testid="fb-shot">
              {s.preview ? <img src={s.preview} alt="" className="fb-thumb" /> : <ImageIcon size={14} />}
              <span className="text-xs text-ink-1 truncate">{fileName(s.path)}</span>
              <button
                type="button"
                className="fb-chip-x"
                title={t("移除")}
                aria-label={t("移除")}
                onClick={() => setShots((prev) => prev.filter((_, j) => j !== i))}
              >
                <X size={12} />
              </button>
            </span>
          ))}
        </div>
        {shots.length > 0 ? (
          <div className="row fb-shot-opts">
            <button type="button" className="btn btn-sm" onClick={() => void openFolder("shots")}>
              {t("截图文件夹")}
            </button>
            <label className="row text-xs text-ink-2">
              <input type="checkbox" checked={uploadShots} onChange={(e) => setUploadShots(e.target.checked)} />
              {t("同意把截图一起上传（能快很多定位问题；不勾则只留在本机）")}
            </label>
          </div>
        ) : null}
        <div className="row fb-diag-opt">
          <label className="row text-xs text-ink-2 grow">
            <input type="checkbox" checked={includeDiag} onChange={(e) => setIncludeDiag(e.target.checked)} />
            {t("附带脱敏诊断日志（版本 / 系统 / 装机状态 / 报错尾部，已抹掉 Key 与隐私）")}
          </label>
          <button type="button" className="btn btn-sm" disabled={collecting} onClick={() => void collect(diag !== null)}>
            {collecting ? t("采集中…") : diag !== null ? t("刷新") : t("预览")}
          </button>
        </div>
        {diag !== null ? (
          <pre className="fb-diag text-xs" data-testid="fb-diag">
            {diag}
          </pre>
        ) : null}
        <div className="row fb-buttons">
          <button type="button" className="btn btn-primary" disabled={submitting} onClick={() => void submit()}>
            {submitting ? <Loader2 size={14} className="animate-spin" /> : null}
            {t("一键提交反馈")}
          </button>
          <button type="button" className="btn" onClick={() => void mail()}>
            {t("发邮件给作者")}
          </button>
          <button type="button" className="btn" onClick={() => void openFolder("logs")}>
            {t("打开日志文件夹")}
          </button>
          <button type="button" className="btn" onClick={() => void copyDiagnostics()}>
            {t("复制脱敏诊断")}
          </button>
        </div>
        {lastReply !== null ? (
          <p className="text-sm text-success fb-reply" data-testid="fb-reply">
            {t("✅ {reply}（截图留在本机，作者需要时会找你要；也可以点上面「截图文件夹」直接发邮件附上。）", { reply: lastReply })}
          </p>
        ) : null}
        <p className="text-xs text-ink-3 fb-note">
          {t(
            "「一键提交」会把反馈发给作者（自动带脱敏诊断）；也可「发邮件给作者」直接联系。日志需要时点「打开日志文件夹」，把里面的文件拖进邮件附件即可。",
          )}
        </p>
      </div>

      {showAssist ? (
        <details className="card fb-assist" open={running || undefined} data-testid="fb-assist">
          <summary className="text-sm font-bold text-ink-1">
            {t("远程协助（需要时再开）")}
            <span className="text-xs text-ink-3 fb-summary-state">{running ? t("协助进行中") : t("展开 ›")}</span>
          </summary>
          <div className="col fb-assist-body">
            <p className="text-xs text-ink-2">
              {t(
                "两种方式：① 让作者跑命令排查（不用装东西，查配置/日志最快）；② 让作者看到你的屏幕（界面点不动、弹窗看不懂时用）。",
              )}
            </p>
            {running && assist?.device_id ? (
              <div className="col fb-assist-run">
                <span className="text-sm text-ink-1">{t("把这个编号发给作者：")}</span>
                <div className="row">
                  <button
                    type="button"
                    className="btn btn-ghost font-mono fb-assist-id"
                    title={t("点此复制")}
                    onClick={() => void copyAssistId(assist.device_id!)}
                  >
                    {assist.device_id}
                  </button>
                  <button type="button" className="btn btn-sm" onClick={() => void copyAssistId(assist.device_id!)}>
                    {t("复制")}
                  </button>
                </div>
                {typeof assist.remaining_secs === "number" ? (
                  <span className="text-xs text-ink-3">
                    {t("约 {m} 分钟后自动断开", { m: Math.max(1, Math.round(assist.remaining_secs / 60)) })}
                  </span>
                ) : null}
                <div className="row">
                  <button type="button" className="btn btn-sm btn-danger" disabled={assistBusy} onClick={() => void stopAssist()}>
                    {t("停止协助")}
                  </button>
                  <button type="button" className="btn btn-sm" onClick={openAudit}>
                    {t("查看审计日志")}
                  </button>
                </div>
              </div>
            ) : (
              <div className="col fb-assist-off">
                <span className="text-sm font-bold text-ink-1">{t("① 让作者跑命令排查（Kavio 自带）")}</span>
                <span className="text-xs text-ink-2">
                  {t("装不上、报错说不清、截图看不出问题时，可以让作者直接连上你的电脑排查，不用你再截图描述。")}
                </span>
                <div className="fb-warn text-xs">
                  {t("开启后，作者可以在你这台电脑上执行命令、读取文件来排查问题。请只在你正在联系作者时开启。")}
                </div>
                <span className="text-xs text-ink-3">
                  {t("· 你随时可以点「停止协助」立刻断开；{h} 小时后也会自动断开。", { h: ASSIST_HOURS })}
                </span>
                <span className="text-xs text-ink-3">{t("· 作者执行过的每条命令都会记进本机审计日志，你可以随时查看。")}</span>
                <div className="row">
                  <button type="button" className="btn btn-sm btn-primary" disabled={assistBusy} onClick={() => void startAssist()}>
                    {t("开启远程协助")}
                  </button>
                  <button type="button" className="btn btn-sm" onClick={openAudit}>
                    {t("查看审计日志")}
                  </button>
                </div>
                {assistBusy && assistLine ? <span className="text-xs text-ink-3">{assistLine}</span> : null}
              </div>
            )}

            <div className="col fb-assist-screen">
              <span className="text-sm font-bold text-ink-1">
                {t("② 让作者看到你的屏幕（UU远程）")}
                {client?.installed ? <span className="badge badge-success fb-installed">{t("已安装")}</span> : null}
              </span>
              <span className="text-xs text-ink-2">
                {t(
                  "界面点不动、弹窗看不懂、装到一半卡住 —— 这类问题命令查不出来，得让作者直接看你的屏幕。用网易官方的 UU远程，我们帮你下好装上。",
                )}
              </span>
              {client && client.portable_available === false && !client.installed ? (
                <span className="text-xs text-ink-3">
                  {t("· 官方没有免安装的绿色版，只有安装包（约 86 MB），所以需要装一次。")}
                </span>
              ) : null}
              <span className="text-xs text-ink-3">
                {t("· 装完打开 UU远程 →「远程协助」，把上面的 ID 和验证码发给作者就能连。你随时可以在它界面里断开。")}
              </span>
              <div className="row">
                {client?.can_auto_install && !client.installed ? (
                  <button type="button" className="btn btn-sm" disabled={clientBusy} onClick={() => void installClient()}>
                    {clientBusy ? t("正在下载安装…") : t("帮我下载安装（约 86 MB）")}
                  </button>
                ) : null}
                <button type="button" className="btn btn-sm" onClick={() => void openDownloadPage()}>
                  {t("打开官网下载页")}
                </button>
              </div>
              {clientLine ? <span className="text-xs text-ink-3">{clientLine}</span> : null}
            </div>
          </div>
        </details>
      ) : null}
    </section>
  );
}
