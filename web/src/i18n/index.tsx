// Texts and languages: every visible text is written as its Chinese source and
// passed through `t`; English comes from one table keyed by that source.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import en01 from "./en01";
import en02 from "./en02";
import en03 from "./en03";
import en04 from "./en04";
import en05 from "./en05";
import en06 from "./en06";
import en07 from "./en07";
import en08 from "./en08";
import en09 from "./en09";
import en10 from "./en10";
import en11 from "./en11";
import en12 from "./en12";
import en13 from "./en13";
import en14 from "./en14";
import en15 from "./en15";
import en16 from "./en16";
import en17 from "./en17";
import en18 from "./en18";
import en19 from "./en19";
import en20 from "./en20";
import en21 from "./en21";

export type Lang = "zh" | "en";

export type TextVars = Record<string, string | number | boolean | null | undefined>;

export type TranslateFn = (source: string, vars?: TextVars) => string;

export const LANG_KEY = "kavio.lang";

/** Merges dictionaries in order; a later dictionary's entry wins. */
export function mergeDictionaries(dicts: ReadonlyArray<Record<string, string>>): Map<string, string> {
  const table = new Map<string, string>();
  for (const dict of dicts) {
    for (const [source, text] of Object.entries(dict)) table.set(source, text);
  }
  return table;
}

/** Chinese source → English, built once per page life. */
export const englishTable: ReadonlyMap<string, string> = mergeDictionaries([
  en01, en02, en03, en04, en05, en06, en07, en08, en09, en10, en11, en12, en13, en14, en15, en16, en17, en18, en19, en20, en21,
]);

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** The display text of a source in a language; placeholders not in `vars` stay as written. */
export function translate(lang: Lang, source: string, vars?: TextVars): string {
  const text = lang === "en" ? (englishTable.get(source) ?? source) : source;
  if (!vars) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
  );
}

/** The stored language; anything but "zh" or "en" (or a storage error) gives "zh". */
export function readStoredLang(): Lang {
  try {
    const stored = localStorage.getItem(LANG_KEY);
    return stored === "en" || stored === "zh" ? stored : "zh";
  } catch {
    return "zh";
  }
}

export interface I18nValue {
  lang: Lang;
  setLang: (lang: Lang) => void;
  t: TranslateFn;
}

const I18nContext = createContext<I18nValue | null>(null);

export function I18nProvider({ children }: { children?: ReactNode }) {
  const [lang, setLangState] = useState<Lang>(readStoredLang);

  const setLang = useCallback((next: Lang) => {
    setLangState(next);
    try {
      localStorage.setItem(LANG_KEY, next);
    } catch {
      // Without storage the choice lasts for this page life only.
    }
    try {
      document.documentElement.lang = next === "en" ? "en" : "zh-CN";
    } catch {
      // Nothing to do: the attribute only helps fonts and screen readers.
    }
  }, []);

  // Changes identity only on a switch, so users of `t` re-render exactly then.
  const t = useCallback<TranslateFn>((source, vars) => translate(lang, source, vars), [lang]);

  const value = useMemo<I18nValue>(() => ({ lang, setLang, t }), [lang, setLang, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n 必须在 <I18nProvider> 内使用");
  return value;
}
