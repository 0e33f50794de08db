// Routes the desktop host's file drag-and-drop (which carries real file system
// paths, unlike the browser's drop events) to the page element under the
// pointer. Chat inputs, terminals and the media pages register zones.
import { useCallback, useEffect, useRef, useState } from "react";
import { onDragDrop, type DragDropPayload } from "./bridge";

interface Zone {
  element: HTMLElement;
  onDrop: (paths: string[]) => void;
  setOver: (over: boolean) => void;
}

// Registration order matters: the later of two overlapping zones wins.
const zones: Zone[] = [];
let installed = false;

function clearAll(): void {
  for (const zone of zones) zone.setOver(false);
}

function targetAt(position: { x: number; y: number }): Zone | null {
  const ratio = typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const x = position.x / ratio;
  const y = position.y / ratio;
  for (let i = zones.length - 1; i >= 0; i--) {
    const zone = zones[i]!;
    if (!zone.element.isConnected) continue;
    const box = zone.element.getBoundingClientRect();
    if (x >= box.left && x <= box.right && y >= box.top && y <= box.bottom) return zone;
  }
  return null;
}

/** Handles one drag-and-drop event of the web view. */
export function routeDragDrop(event: DragDropPayload): void {
  switch (event.type) {
    case "enter":
    case "over": {
      if (!event.position) return;
      const target = targetAt(event.position);
      for (const zone of zones) {
        if (zone !== target) zone.setOver(false);
      }
      target?.setOver(true);
      return;
    }
    case "leave":
      clearAll();
      return;
    case "drop": {
      clearAll();
      const paths = event.paths ?? [];
      if (paths.length === 0 || !event.position) return;
      targetAt(event.position)?.onDrop(paths);
      return;
    }
  }
}

/** Subscribes to the web view's drag-and-drop once per page; later calls do nothing. */
export function installDropRouting(): void {
  if (installed) return;
  installed = true;
  void onDragDrop(routeDragDrop);
}

/** Adds a zone (after every zone registered before it); returns the function that removes it. */
export function registerDropZone(
  element: HTMLElement,
  onDrop: (paths: string[]) => void,
  setOver: (over: boolean) => void,
): () => void {
  installDropRouting();
  const zone: Zone = { element, onDrop, setOver };
  zones.push(zone);
  return () => {
    const at = zones.indexOf(zone);
    if (at >= 0) zones.splice(at, 1);
  };
}

/**
 * Makes the element given to `ref` a drop zone while it is mounted. The latest
 * `onDrop` is always the one called; `over` is true while files hover it.
 */
export function useDropZone<T extends HTMLElement = HTMLElement>(
  onDrop: (paths: string[]) => void,
): { ref: (element: T | null) => void; over: boolean } {
  const [element, setElement] = useState<T | null>(null);
  const [over, setOver] = useState(false);
  const latest = useRef(onDrop);
  useEffect(() => {
    latest.current = onDrop;
  });
  useEffect(() => {
    if (!element) return;
    const unregister = registerDropZone(element, (paths) => latest.current(paths), setOver);
    return () => {
      unregister();
      setOver(false);
    };
  }, [element]);
  const ref = useCallback((el: T | null) => setElement(el), []);
  return { ref, over };
}

/** Paths as typed into an input or a terminal: quoted when they hold white space, joined by blanks, one blank after. */
export function pathListText(paths: readonly string[]): string {
  if (paths.length === 0) return "";
  return paths.map((p) => (/\s/.test(p) ? `"${p}"` : p)).join(" ") + " ";
}
