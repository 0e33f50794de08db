// A broadcast event of one text line, listened to while the component is
// mounted. The handler in use is always the latest one, and a line that
// arrives after unmounting is dropped.
import { useEffect, useRef } from "react";
import { listen } from "../bridge";
import { payloadText } from "../shell/events";

export function useEventLine(event: string, onLine: (line: string) => void): void {
  const handler = useRef(onLine);
  handler.current = onLine;
  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    void listen<unknown>(event, (e) => {
      const line = payloadText(e.payload);
      if (alive && line !== null) handler.current(line);
    }).then((off) => {
      if (alive) unlisten = off;
      else off();
    });
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [event]);
}
