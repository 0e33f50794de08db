// The AI optimiser's read-only cards beside the score: the hardware summary,
// the command priority and network inspections, and the cloud feed of new
// pitfalls.
import { openUrl } from "../../bridge";
import { useI18n } from "../../i18n";

export interface FeedItem {
  id: string;
  severity?: string;
  title: string;
  detail?: string;
  url?: string | null;
}

export interface Hardware {
  ram_total_mb?: number;
  gpu_name?: string | null;
  gpu_vram_mb?: number | null;
  gpu_accelerated?: boolean;
  cpu_cores?: number;
  recommend?: { can_run_decent?: boolean; model_label?: string };
}

export interface CommandGuard {
  conflicts?: number;
  commands?: Array<{ name?: string; resolved?: string; shadowed?: boolean; conflict?: boolean }>;
}

export interface NetworkInspection {
  system_proxy?: string | null;
  environment_proxies?: Array<{ name: string; endpoint: string }>;
  wsl?: { executable_found?: boolean; config_found?: boolean; auto_proxy?: boolean | null };
  warnings?: string[];
}

export function HardwareCard({ hardware }: { hardware: Hardware }) {
  const { t } = useI18n();
  return (
    <div className="card col ar-block" data-testid="ar-hardware">
      <h2 className="ar-h">
        {t("整机一览")}
        <span className="text-xs text-ink-3 ar-h-sub">{t("· 这台机器跑 AI 的家底")}</span>
      </h2>
      <div className="ar-hw-grid">
        <div className="col ar-hw">
          <span className="text-xs text-ink-3">{"💾 " + t("内存")}</span>
          <span className="ar-big">
            {hardware.ram_total_mb ? Math.round(hardware.ram_total_mb / 1024) + " GB" : "—"}
          </span>
        </div>
        <div className="col ar-hw">
          <span className="text-xs text-ink-3">{"🎮 " + t("显卡")}</span>
          <span className="ar-big">
            {hardware.gpu_accelerated
              ? hardware.gpu_vram_mb
                ? Math.round(hardware.gpu_vram_mb / 1024) + " GB"
                : t("可加速")
              : t("无独显")}
          </span>
          {hardware.gpu_name ? <span className="text-xs text-ink-3 truncate">{hardware.gpu_name}</span> : null}
        </div>
        <div className="col ar-hw">
          <span className="text-xs text-ink-3">{"⚙️ CPU"}</span>
          <span className="ar-big">{t("{n} 核", { n: hardware.cpu_cores ?? 0 })}</span>
        </div>
      </div>
      <span className="text-sm text-ink-2">
        {hardware.recommend?.can_run_decent
          ? t("本机本地可跑：{m}（想要满血效果仍建议用zeplon云）", { m: hardware.recommend.model_label ?? "" })
          : t("本机建议直接用「zeplon云」云端满血模型；本地大模型会偏慢")}
      </span>
    </div>
  );
}

export function GuardCard({ guard }: { guard: CommandGuard }) {
  const { t } = useI18n();
  const shadowed = (guard.commands ?? []).filter((c) => c.shadowed || c.conflict);
  const conflicts = guard.conflicts ?? 0;
  return (
    <div className="card col ar-block" data-action-id="runtime.command_guard.inspect" data-testid="ar-guard">
      <span className="font-bold text-ink-0">
        <span className={conflicts > 0 ? "ar-tone-bad" : "ar-tone-good"}>{conflicts > 0 ? "⚠" : "✓"}</span>{" "}
        {t("AI 命令优先级")}
      </span>
      <span className="text-sm text-ink-2">
        {conflicts > 0
          ? t("发现 {n} 个命令被旧启动器抢占；点「一键优化」会建立 Kavio 安全转发器，原文件不会删除。", { n: conflicts })
          : t("Claude / Codex / OpenClaw / Hermes 当前没有检测到启动器抢占。")}
      </span>
      {conflicts > 0 && shadowed.length > 0 ? (
        <span className="text-xs text-ink-3 font-mono">
          {shadowed.map((c) => (c.name ?? "") + ": " + (c.resolved ?? "")).join(" · ")}
        </span>
      ) : null}
    </div>
  );
}

export function NetworkCard({ network }: { network: NetworkInspection }) {
  const { t } = useI18n();
  const proxies = network.environment_proxies ?? [];
  const warnings = network.warnings ?? [];
  const wsl = network.wsl;
  const wslFound = wsl?.executable_found === true || wsl?.config_found === true;
  return (
    <div className="card col ar-block" data-action-id="runtime.network.inspect" data-testid="ar-network">
      <span className="font-bold text-ink-0">
        <span className={warnings.length > 0 ? "ar-tone-bad" : "ar-tone-good"}>{warnings.length > 0 ? "⚠" : "✓"}</span>{" "}
        {t("网络与 WSL 代理")}
      </span>
      <span className="text-sm text-ink-2">
        {warnings.length > 0
          ? t("发现 {n} 个可能让终端 AI 工具表现不一致的配置；当前只检查，不会改代理。", { n: warnings.length })
          : t("当前进程代理配置没有发现明显冲突。")}
      </span>
      <span className="text-xs text-ink-3">
        {[
          network.system_proxy ? t("系统代理：{proxy}", { proxy: network.system_proxy }) : t("系统代理：未开启"),
          proxies.length > 0 ? t("进程代理：{list}", { list: proxies.map((p) => p.name + "=" + p.endpoint).join(" · ") }) : null,
          wslFound
            ? t("WSL：{state}", {
                state:
                  wsl?.auto_proxy === true
                    ? "autoProxy ✓"
                    : wsl?.auto_proxy === false
                      ? t("autoProxy 已关闭")
                      : t("autoProxy 使用默认值"),
              })
            : null,
        ]
          .filter((part) => part !== null)
          .join(" · ")}
      </span>
      {warnings.map((w, i) => (
        <span key={i} className="text-xs text-warning">
          {w}
        </span>
      ))}
    </div>
  );
}

export function FeedCard({ feed }: { feed: FeedItem[] }) {
  const { t } = useI18n();
  return (
    <div className="card col ar-block" data-testid="ar-feed">
      <h2 className="ar-h">
        {t("AI 工具新坑速报")}
        <span className="text-xs text-ink-3 ar-h-sub">{t("· 云端更新，无需升级 App")}</span>
      </h2>
      {feed.map((item) => (
        <div key={item.id} className="row ar-feed-item">
          <span className={item.severity === "warn" ? "ar-tone-bad" : undefined}>
            {item.severity === "warn" ? "⚠" : "💡"}
          </span>
          <div className="col grow">
            <span className="text-sm text-ink-0">{item.title}</span>
            {item.detail ? <span className="text-xs text-ink-2">{item.detail}</span> : null}
          </div>
          {item.url ? (
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => void openUrl(item.url!).catch(() => undefined)}>
              {t("查看详情 →")}
            </button>
          ) : null}
        </div>
      ))}
    </div>
  );
}
