// Shows one file with the viewer for its kind (loaded on first use), the unit
// tabs, and the markup layer over each unit.
import { lazy, Suspense, useCallback, useEffect, useMemo, useState, type ComponentType, type LazyExoticComponent } from "react";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { extensionOf, kindOf, RENDERED_TO_PDF, type PreviewKind } from "./kinds";
import { MarkupLayer, MODES, type MarkupMode } from "./MarkupLayer";
import type { PreviewHost } from "./previewHost";
import { annotationKey, exportText, parseAnnotations, type Annotation } from "./redline";
import type { PreviewUnit, UnitSize, ViewerProps } from "./viewers/contract";
import "./files.css";

type Viewer = LazyExoticComponent<ComponentType<ViewerProps>>;

const model = lazy(() => import("./viewers/ModelViewer"));
const VIEWERS: Record<PreviewKind, Viewer> = {
  text: lazy(() => import("./viewers/TextViewer")),
  image: lazy(() => import("./viewers/ImageViewer")),
  html: lazy(() => import("./viewers/HtmlViewer")),
  pdf: lazy(() => import("./viewers/PdfViewer")),
  docx: lazy(() => import("./viewers/DocxViewer")),
  xlsx: lazy(() => import("./viewers/SheetViewer")),
  "pptx-outline": lazy(() => import("./viewers/OutlineViewer")),
  zip: lazy(() => import("./viewers/ZipViewer")),
  psd: lazy(() => import("./viewers/PsdViewer")),
  model3d: model,
  cad2d: model,
};

export interface DocumentPreviewProps {
  host: PreviewHost;
  path: string;
  name: string;
}

interface Loaded {
  kind: PreviewKind;
  file: string;
  bytes: Uint8Array;
  note: boolean;
}

export function DocumentPreview(props: DocumentPreviewProps) {
  // A new path starts from nothing.
  return <PreviewBody key={props.path} {...props} />;
}

function PreviewBody({ host, path, name }: DocumentPreviewProps) {
  const { t } = useI18n();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [rendering, setRendering] = useState(false);
  const [units, setUnits] = useState<PreviewUnit[]>([]);
  const [activeUnit, setActiveUnit] = useState<string | null>(null);
  const [mode, setMode] = useState<MarkupMode>("view");
  const storeKey = annotationKey(path);
  const [notes, setNotes] = useState<Annotation[]>(() => parseAnnotations(host.annotationStore.get(storeKey)));

  useEffect(() => {
    let live = true;
    (async () => {
      let kind = kindOf(name);
      let file = path;
      let note = false;
      if (host.renderToPdf && RENDERED_TO_PDF.includes(extensionOf(name))) {
        setRendering(true);
        const pdf = await host.renderToPdf(path).catch(() => null);
        if (!live) return;
        setRendering(false);
        if (pdf) {
          kind = "pdf";
          file = pdf;
        } else {
          note = true;
        }
      }
      const bytes = await host.readFileBytes(file);
      if (live) setLoaded({ kind, file, bytes, note });
    })().catch((e: unknown) => live && setError(e instanceof Error ? e.message : String(e)));
    return () => {
      live = false;
    };
  }, [host, path, name]);

  const changeNotes = useCallback(
    (next: Annotation[]) => {
      setNotes(next);
      host.annotationStore.set(storeKey, next.length ? JSON.stringify(next) : null);
    },
    [host, storeKey],
  );

  const onUnitsResolved = useCallback((list: PreviewUnit[]) => {
    setUnits(list);
    setActiveUnit((cur) => (cur != null && list.some((u) => u.id === cur) ? cur : (list[0]?.id ?? null)));
  }, []);

  const renderOverlay = useCallback(
    (unitId: string, _size: UnitSize) => (
      <MarkupLayer
        unitId={unitId}
        mode={mode}
        notes={notes.filter((n) => n.unitId === unitId)}
        onAdd={(a) => changeNotes([...notes, a])}
        onDelete={(id) => changeNotes(notes.filter((n) => n.id !== id))}
      />
    ),
    [mode, notes, changeNotes],
  );

  const doc = useMemo(
    () => ({ docId: path, sourcePath: path, format: loaded?.kind ?? kindOf(name), units }),
    [path, loaded, name, units],
  );

  if (error) return <div className="pv-error">{t("打开失败：{err}", { err: error })}</div>;
  if (rendering) return <div className="pv-muted">{t("正在渲染真实版式（借本机 LibreOffice，首次约十几秒）…")}</div>;
  if (!loaded) return <div className="pv-muted">{t("加载中…")}</div>;
  const View = VIEWERS[loaded.kind];
  return (
    <div className="pv" data-preview-kind={loaded.kind}>
      {loaded.note ? (
        <div className="pv-note">{t("这台电脑没装 LibreOffice，只能看文字大纲。装上它（工具箱 →「厨具工具箱」）就能看到真实版式。")}</div>
      ) : null}
      <div className="pv-toolbar">
        {MODES.map((m) => (
          <button key={m.mode} type="button" className={joinClasses("btn btn-xs", mode === m.mode ? "btn-primary" : "btn-ghost")} onClick={() => setMode(m.mode)}>
            {t(m.label)}
          </button>
        ))}
        {notes.length > 0 && host.sendToAgent ? (
          <button type="button" className="btn btn-primary btn-xs" onClick={() => host.sendToAgent?.(exportText(path, doc.format, units, notes))}>
            {t("发给终端 Agent（{n} 条标注）", { n: notes.length })}
          </button>
        ) : null}
      </div>
      {units.length > 1 ? (
        <div className="pv-units" role="tablist">
          {units.map((u) => (
            <button key={u.id} type="button" role="tab" aria-selected={u.id === activeUnit} title={u.label} className={joinClasses("pv-unit", u.id === activeUnit && "active")} onClick={() => setActiveUnit(u.id)}>
              {u.label}
            </button>
          ))}
        </div>
      ) : null}
      <div className="pv-body">
        <Suspense fallback={<div className="pv-muted">{t("渲染中…")}</div>}>
          <View
            doc={doc}
            bytes={loaded.bytes}
            activeUnitId={activeUnit}
            onUnitsResolved={onUnitsResolved}
            renderOverlay={renderOverlay}
            openExternal={() => void host.openExternal(path).catch(() => {})}
          />
        </Suspense>
      </div>
    </div>
  );
}
