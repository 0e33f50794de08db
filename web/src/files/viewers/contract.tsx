// What every viewer receives from the preview host, and the two helpers they share.
import { useEffect, useState, type ReactNode } from "react";

export interface UnitSize {
  width: number;
  height: number;
}

export interface PreviewUnit {
  id: string;
  index: number;
  label: string;
  renderSize?: UnitSize;
  text?: string;
}

export interface PreviewDoc {
  docId: string;
  sourcePath: string;
  format: string;
  units: PreviewUnit[];
}

export interface ViewerProps {
  doc: PreviewDoc;
  bytes: Uint8Array;
  srcUrl?: string;
  activeUnitId: string | null;
  onUnitsResolved: (units: PreviewUnit[]) => void;
  renderOverlay: (unitId: string, size: UnitSize) => ReactNode;
  openExternal?: () => void;
}

export function singleUnit(label: string, size?: UnitSize, text?: string): PreviewUnit {
  return { id: "0", index: 0, label, renderSize: size, text };
}

/** The source URL when given, else a blob URL of the bytes released when they change or the viewer goes. */
export function useObjectUrl(bytes: Uint8Array, srcUrl: string | undefined, type: string): string {
  const [url, setUrl] = useState(srcUrl ?? "");
  useEffect(() => {
    if (srcUrl) {
      setUrl(srcUrl);
      return;
    }
    const made = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [bytes, srcUrl, type]);
  return url;
}

/** Runs an async job for the current bytes; a result that arrives after they changed is dropped. */
export function useAsyncResult<T>(job: () => Promise<T>, deps: unknown[]): { value: T | null; error: string | null } {
  const [state, setState] = useState<{ value: T | null; error: string | null }>({ value: null, error: null });
  useEffect(() => {
    let live = true;
    setState({ value: null, error: null });
    job().then(
      (value) => live && setState({ value, error: null }),
      (e: unknown) => live && setState({ value: null, error: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return state;
}

/** A box of the given size with the markup layer over it. */
export function Overlaid({ size, overlay, children }: { size: UnitSize; overlay: ReactNode; children: ReactNode }) {
  return (
    <div style={{ position: "relative", width: size.width, height: size.height }}>
      {children}
      <div style={{ position: "absolute", inset: 0 }}>{overlay}</div>
    </div>
  );
}
