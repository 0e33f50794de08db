// A list of online articles from the maker's site, fetched by the feed's file
// name. Used for "最新动态", the academy and the skills market topics.
import { ChevronRight, Newspaper, RefreshCw, WifiOff, type LucideIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { cmd, openUrl } from "../bridge";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { parseFeed, type FeedItem } from "./tools/feedModel";
import "./tools/tools.css";

export interface FeedProps {
  /** The view shown; absent when the feed is a block inside another view. */
  viewId?: string;
  /** The feed file to read, e.g. "whats-new.json". */
  slug: string;
  /** Texts shown through `t` (an already translated text passes unchanged). */
  title: string;
  subtitle: string;
  icon?: LucideIcon;
}

type Status = "loading" | "ok" | "empty" | "error";

export default function Feed({ viewId, slug, title, subtitle, icon: Icon = Newspaper }: FeedProps) {
  const { t } = useI18n();
  const [status, setStatus] = useState<Status>("loading");
  const [items, setItems] = useState<FeedItem[]>([]);
  const [reloads, setReloads] = useState(0);

  useEffect(() => {
    let live = true;
    setStatus("loading");
    cmd.fetch_online_feed<unknown>({ slug }).then(
      (text) => {
        if (!live) return;
        const parsed = parseFeed(text);
        if (parsed === null) {
          setStatus("error");
          return;
        }
        setItems(parsed);
        setStatus(parsed.length > 0 ? "ok" : "empty");
      },
      () => {
        if (live) setStatus("error");
      },
    );
    return () => {
      live = false;
    };
  }, [slug, reloads]);

  const reload = () => setReloads((n) => n + 1);

  const open = (item: FeedItem) => {
    if (item.url) openUrl(item.url).catch(() => {});
    else if (item.slug) cmd.open_online_page({ slug: item.slug }).catch(() => {});
  };

  const refreshButton = (
    <button type="button" className="btn btn-sm" onClick={reload}>
      <RefreshCw size={13} className={joinClasses(status === "loading" && "animate-spin")} />
      {t("刷新")}
    </button>
  );

  return (
    <section data-page={viewId} data-feed={slug} data-status={status} className="col tl-feed">
      <div className="card row tl-feed-head">
        <span className="page-header-icon" aria-hidden>
          <Icon size={20} />
        </span>
        <div className="grow">
          {viewId ? <h1 className="shell-page-title">{t(title)}</h1> : <h2 className="tl-title">{t(title)}</h2>}
          <p className="text-sm text-ink-3">{t(subtitle)}</p>
        </div>
        {refreshButton}
      </div>
      {status === "loading" ? (
        <div className="row text-sm text-ink-3 tl-pad">
          <span className="spinner" />
          {t("正在拉取最新内容…")}
        </div>
      ) : status === "error" ? (
        <div className="card col tl-center" role="status">
          <WifiOff size={28} className="text-ink-3" />
          <strong>{t("在线专题暂时没加载出来")}</strong>
          <p className="text-sm text-ink-3">
            {t("不影响装机、充值、作图和视频。网络恢复后点「刷新」即可看到最新内容。")}
          </p>
          {refreshButton}
        </div>
      ) : status === "empty" ? (
        <div className="card col tl-center">
          <Icon size={28} className="text-ink-3" />
          <p className="text-sm text-ink-3">{t("暂时还没有内容，过段时间再来看看～")}</p>
        </div>
      ) : (
        <>
          <div className="col tl-feed-list">
            {items.map((item, i) => {
              const links = Boolean(item.url || item.slug);
              return (
                <button
                  key={i}
                  type="button"
                  className="card row tl-feed-item"
                  data-feed-item={i}
                  disabled={!links}
                  onClick={() => open(item)}
                >
                  <div className="grow col tl-feed-text">
                    <div className="row tl-gap-6">
                      {item.tag ? <span className="badge badge-neutral">{item.tag}</span> : null}
                      <strong>{item.title}</strong>
                    </div>
                    {item.summary ? <p className="text-sm text-ink-2">{item.summary}</p> : null}
                    {item.date ? <span className="text-xs text-ink-3">{item.date}</span> : null}
                  </div>
                  {links ? <ChevronRight size={16} className="text-ink-3" /> : null}
                </button>
              );
            })}
          </div>
          <p className="text-xs text-ink-3">{t("点任意一条用浏览器打开详情")}</p>
        </>
      )}
    </section>
  );
}
