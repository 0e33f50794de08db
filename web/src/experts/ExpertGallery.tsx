// The searchable expert gallery: scenes, category chips, cards and a detail
// window; summoning hands the expert to the caller.
import { useMemo, useState } from "react";
import { Search, X } from "lucide-react";
import { Dialog } from "../components/Dialog";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { EXPERTS, firstSeen, searchExperts, skillInfo, type Expert } from "./catalog";
import "../workspace/workspace.css";

export interface ExpertGalleryProps {
  summon: (expert: Expert) => void;
  dense?: boolean;
}

export function ExpertGallery({ summon, dense }: ExpertGalleryProps) {
  const { t } = useI18n();
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState<string | null>(null);
  const [detail, setDetail] = useState<Expert | null>(null);
  const searching = query.trim() !== "";
  const shown = useMemo(
    () => (searching ? searchExperts(query) : EXPERTS.filter((e) => category === null || e.category === category)),
    [query, searching, category],
  );
  const scenes = firstSeen(EXPERTS.map((e) => e.scene));
  const categories = firstSeen(EXPERTS.map((e) => e.category));
  const actionText = (e: Expert) => (e.route ? t("打开") : t("召唤"));

  return (
    <div className={joinClasses("xg", dense && "xg-dense")} data-expert-gallery="">
      <div className="xg-search">
        <Search size={14} />
        <input
          value={query}
          placeholder={t("搜专家名称、职称或擅长的活")}
          onChange={(e) => setQuery(e.target.value)}
        />
        {query ? (
          <button type="button" className="ws-icon-btn" aria-label={t("清空")} onClick={() => setQuery("")}>
            <X size={12} />
          </button>
        ) : null}
      </div>
      {!searching ? (
        <>
          <div className="xg-section">{t("精选场景")}</div>
          {scenes.map((scene) => (
            <div key={scene} className="xg-scene">
              <span className="xg-scene-name">{t(scene)}</span>
              {EXPERTS.filter((e) => e.scene === scene).map((e) => (
                <button key={e.id} type="button" className="ws-chip" onClick={() => setDetail(e)}>
                  {e.emoji} {t(e.name)}
                  {e.hot ? <span className="xg-hot">{t("热门")}</span> : null}
                </button>
              ))}
            </div>
          ))}
          <div className="xg-cats">
            {[null, ...categories].map((c) => (
              <button
                key={c ?? "all"}
                type="button"
                className={joinClasses("ws-chip", category === c && "ws-chip-on")}
                aria-pressed={category === c}
                onClick={() => setCategory(c)}
              >
                {c === null ? t("全部") : t(c)}
              </button>
            ))}
          </div>
        </>
      ) : null}
      {shown.length === 0 ? <p className="ws-muted">{t("没搜到匹配的专家，换个词试试")}</p> : null}
      <div className="xg-grid">
        {shown.map((e) => (
          <div
            key={e.id}
            className="xg-card card"
            role="button"
            tabIndex={0}
            data-expert={e.id}
            onClick={() => setDetail(e)}
            onKeyDown={(ev) => {
              if (ev.key === "Enter" || ev.key === " ") {
                ev.preventDefault();
                setDetail(e);
              }
            }}
          >
            <div className="xg-card-head">
              <span className="xg-emoji">{e.emoji}</span>
              <div className="col">
                <strong>{t(e.name)}</strong>
                <span className="ws-muted">
                  {t(e.role)} · {e.byline}
                </span>
              </div>
              <button
                type="button"
                className="btn btn-primary"
                data-summon
                onClick={(ev) => {
                  ev.stopPropagation();
                  summon(e);
                }}
              >
                {actionText(e)}
              </button>
            </div>
            <p className="xg-desc">{t(e.desc)}</p>
            <div className="xg-tags">
              {e.tags.slice(0, 3).map((tag) => (
                <span key={tag} className="xg-tag">
                  {t(tag)}
                </span>
              ))}
            </div>
            <div className="xg-tags">
              {e.skills.map((s) => (
                <span key={s} className="xg-skill" title={t(skillInfo(s).what)}>
                  {t(skillInfo(s).name)}
                </span>
              ))}
            </div>
          </div>
        ))}
      </div>
      {detail ? (
        <Dialog className="ws-modal-back" onClose={() => setDetail(null)}>
          <div className="ws-modal card" role="dialog" aria-label={t(detail.name)} data-expert-detail={detail.id}>
            <button type="button" className="ws-icon-btn ws-modal-close" aria-label={t("关闭")} onClick={() => setDetail(null)}>
              <X size={14} />
            </button>
            <div className="xg-card-head">
              <span className="xg-emoji">{detail.emoji}</span>
              <div className="col">
                <strong>{t(detail.name)}</strong>
                <span className="ws-muted">
                  {t(detail.role)} · {detail.byline}
                </span>
              </div>
            </div>
            <h4>{t("能力介绍")}</h4>
            <p>{t(detail.desc)}</p>
            <h4>{t("擅长领域")}</h4>
            <div className="xg-tags">
              {detail.tags.map((tag) => (
                <span key={tag} className="xg-tag">
                  {t(tag)}
                </span>
              ))}
            </div>
            <h4>{t("自带技能 · 召唤后即可用")}</h4>
            <ul>
              {detail.skills.map((s) => (
                <li key={s}>
                  <strong>{t(skillInfo(s).name)}</strong> {t(skillInfo(s).what)}
                </li>
              ))}
            </ul>
            <h4>{t("试试这样问我")}</h4>
            <ul>
              {detail.quickPrompts.map((q) => (
                <li key={q.label}>{t(q.template)}</li>
              ))}
            </ul>
            <button
              type="button"
              className="btn btn-primary"
              onClick={() => {
                const chosen = detail;
                setDetail(null);
                summon(chosen);
              }}
            >
              {detail.route ? t("打开{name}", { name: t(detail.name) }) : t("召唤 {role} → 开一个会话", { role: t(detail.role) })}
            </button>
          </div>
        </Dialog>
      ) : null}
    </div>
  );
}
