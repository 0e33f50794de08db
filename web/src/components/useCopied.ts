// Copying with a moment of feedback: `copy` puts the text on the clipboard and,
// when that worked, `copied` stays true for `ms` (a later copy restarts it).
import { useCallback, useEffect, useRef, useState } from "react";
import { copyText } from "../lib/ui";

export function useCopied(ms: number): { copied: boolean; copy: (text: string) => Promise<boolean> } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = useCallback(
    async (text: string) => {
      const ok = await copyText(text);
      if (ok) {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), ms);
      }
      return ok;
    },
    [ms],
  );
  return { copied, copy };
}
