// The create page: the draw, video and QR poster pages as tabs. A tab's code
// is fetched the first time it is opened; opened tabs stay mounted (hidden
// when inactive) so their composers, running generations and canvas survive
// a switch.
import { Clapperboard, ImageIcon, QrCode } from "lucide-react";
import { Suspense, lazy, useState } from "react";
import { useI18n } from "../i18n";
import type { MediaPageProps } from "./media/shared";
// The tab row is this page's own markup: its sheet comes with the page, not
// with the first tab's code.
import "./media/media.css";

const DrawTab = lazy(() => import("./Draw"));
const VideoTab = lazy(() => import("./Video"));
const QrTab = lazy(() => import("./QrMerge"));

export const CREATE_TABS = [
  { id: "draw", label: "AI 作图", icon: ImageIcon },
  { id: "video", label: "AI 视频", icon: Clapperboard },
  { id: "qrmerge", label: "AI 海报二维码", icon: QrCode },
] as const;

type TabId = (typeof CREATE_TABS)[number]["id"];

export default function Create(props: MediaPageProps) {
  const { t } = useI18n();
  const [active, setActive] = useState<TabId>("draw");
  const [opened, setOpened] = useState<ReadonlySet<TabId>>(() => new Set<TabId>(["draw"]));
  const choose = (id: TabId) => {
    setActive(id);
    setOpened((now) => (now.has(id) ? now : new Set([...now, id])));
  };
  const { onGoSkillPack, ...rest } = props;
  const page = (id: TabId) => {
    switch (id) {
      case "draw":
        return <DrawTab {...rest} viewId="draw" onGoSkillPack={onGoSkillPack} />;
      case "video":
        return <VideoTab {...rest} viewId="video" onGoSkillPack={onGoSkillPack} />;
      case "qrmerge":
        return <QrTab {...rest} viewId="qrmerge" />;
    }
  };
  return (
    <section data-page={props.viewId} className="col" style={{ gap: 12 }}>
      <div className="row media-tabs" role="tablist">
        {CREATE_TABS.map(({ id, label, icon: Icon }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={active === id}
            className={"btn btn-sm" + (active === id ? " btn-primary" : "")}
            data-tab={id}
            onClick={() => choose(id)}
          >
            <Icon size={14} />
            {t(label)}
          </button>
        ))}
      </div>
      {CREATE_TABS.filter(({ id }) => opened.has(id)).map(({ id }) => (
        <div key={id} data-tab-page={id} style={active === id ? undefined : { display: "none" }}>
          <Suspense fallback={<div style={{ minHeight: 200 }} />}>{page(id)}</Suspense>
        </div>
      ))}
    </section>
  );
}
