import { ExternalLink, Store } from "lucide-react";
import { openUrl } from "../bridge";
import { ExpertGallery } from "../experts/ExpertGallery";
import { useI18n } from "../i18n";
import type { ExpertRecord, PageProps } from "../shell/types";

/** The skills market website. */
export const SKILLS_MARKET_URL = "https://skills.kavio.ai";

export interface ExpertsProps extends PageProps {
  /** Hands a chosen expert back to the root, which opens it where it works. */
  onPickExpert: (expert: ExpertRecord) => void;
}

export default function Experts({ viewId, onPickExpert }: ExpertsProps) {
  const { t } = useI18n();
  return (
    <section data-page={viewId} className="col" style={{ gap: 16 }}>
      <header>
        <h1 className="shell-page-title">{t("AI 专家")}</h1>
        <p className="shell-page-subtitle">{t("精品技能，召唤即用 —— 点一个专家，带着它进 Kavio-Workspace 直接干活出成果")}</p>
      </header>
      <button
        type="button"
        className="card xg-market"
        data-market=""
        onClick={() => void openUrl(SKILLS_MARKET_URL).catch(() => {})}
      >
        <Store size={18} />
        <div className="col">
          <strong>
            {t("技能市场 · skills.kavio.ai")} <ExternalLink size={12} />
          </strong>
          <span className="ws-muted">
            {t("海量 AI 专家 / 技能包 —— 做视频、炒股看盘、写作排版、办公…注册后搜关键词一键装，装完回 Kavio-Workspace 直接用")}
          </span>
        </div>
      </button>
      <ExpertGallery summon={onPickExpert} />
    </section>
  );
}
