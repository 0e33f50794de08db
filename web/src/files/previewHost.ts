// The services the document preview needs, over the bridge.
import { cmd, convertFileSrc } from "../bridge";
import { readText, removeKey, writeText } from "../storage";

export interface AnnotationStore {
  get(key: string): string | null;
  set(key: string, value: string | null): void;
}

export interface PreviewHost {
  readFileBytes(path: string): Promise<Uint8Array>;
  getSrcUrl(path: string): string;
  annotationStore: AnnotationStore;
  openExternal(path: string): Promise<void>;
  renderToPdf?: (path: string) => Promise<string | null>;
  sendToAgent?: (text: string) => void;
}

// Without storage, notes live only while the preview is shown.
export const localAnnotationStore: AnnotationStore = {
  get: (key) => readText(key),
  set(key, value) {
    if (value == null) removeKey(key);
    else writeText(key, value);
  },
};

/**
 * Opens a file in its default application through the command that checks
 * the file (it exists, it is no program); the opener's open-path call is not
 * open to pages.
 */
export function openWithDefaultApp(path: string): Promise<void> {
  return cmd.open_produced_file({ path }).then(() => undefined);
}

export function makePreviewHost(sendToAgent?: (text: string) => void): PreviewHost {
  return {
    async readFileBytes(path) {
      const res = await fetch(convertFileSrc(path));
      if (!res.ok) throw new Error(`读取文件失败: HTTP ${res.status}`);
      return new Uint8Array(await res.arrayBuffer());
    },
    getSrcUrl: convertFileSrc,
    annotationStore: localAnnotationStore,
    openExternal: openWithDefaultApp,
    renderToPdf: (path) => cmd.office_to_pdf<string | null>({ path }).then((p) => p || null),
    sendToAgent,
  };
}
