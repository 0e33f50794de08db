// Texts and languages: every visible text is written as its Chinese source and
// passed through `t`; English comes from one table keyed by that source.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import care from "./en/care";
import common from "./en/common";
import home from "./en/home";
import identity from "./en/identity";
import lab from "./en/lab";
import media from "./en/media";
import providers from "./en/providers";
import setup from "./en/setup";
import shell from "./en/shell";
import sidebar from "./en/sidebar";
import skills from "./en/skills";
import workspace from "./en/workspace";

export type Lang = "zh" | "en";

export type TextVars = Record<string, string | number | boolean | null | undefined>;

export type TranslateFn = (source: string, vars?: TextVars) => string;

export const LANG_KEY = "kavio.lang";

/** The English catalogue, one dictionary per area of the interface; a key belongs to one area only. */
export const ENGLISH_AREAS: Readonly<Record<string, Readonly<Record<string, string>>>> = {
  common,
  sidebar,
  shell,
  home,
  setup,
  providers,
  identity,
  workspace,
  media,
  care,
  skills,
  lab,
};

/** Merges dictionaries in order; a later dictionary's entry wins. */
export function mergeDictionaries(dicts: ReadonlyArray<Record<string, string>>): Map<string, string> {
  const table = new Map<string, string>();
  for (const dict of dicts) {
    for (const [source, text] of Object.entries(dict)) table.set(source, text);
  }
  return table;
}

/** Keys that more than one dictionary defines, with the names of those dictionaries. */
export function sharedKeys(dicts: Readonly<Record<string, Readonly<Record<string, string>>>>): Map<string, string[]> {
  const owners = new Map<string, string[]>();
  for (const [name, dict] of Object.entries(dicts)) {
    for (const source of Object.keys(dict)) owners.set(source, [...(owners.get(source) ?? []), name]);
  }
  return new Map([...owners].filter(([, names]) => names.length > 1));
}

/** Chinese source → English, built once per page life. */
export const englishTable: ReadonlyMap<string, string> = mergeDictionaries(Object.values(ENGLISH_AREAS));

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const HAN = /[\u3400-\u9fff]/;

interface Filled {
  source: string;
  names: string[];
  pattern: RegExp;
}

let filledForms: Filled[] | null = null;

/**
 * The entries with placeholders whose own words are Chinese, as patterns that
 * match the text once its values are filled in: how a text the back end
 * formatted ("仅 3 条…") finds its entry ("仅 {n} 条…").
 */
function filledEntries(): Filled[] {
  if (filledForms) return filledForms;
  filledForms = [];
  for (const source of englishTable.keys()) {
    const names = [...source.matchAll(PLACEHOLDER)].map((m) => m[1]!);
    if (names.length === 0 || !HAN.test(source.replace(PLACEHOLDER, ""))) continue;
    const body = source
      .split(PLACEHOLDER)
      .map((part, i) => (i % 2 === 1 ? "([^]+?)" : part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")))
      .join("");
    filledForms.push({ source, names, pattern: new RegExp(`^${body}$`) });
  }
  // The longest form first: the one with the most words of its own is the closest.
  filledForms.sort((a, b) => b.source.length - a.source.length);
  return filledForms;
}

// Texts without an entry of their own, as they were read once: a page shows
// the same few (user data, texts the back end sends) again on every render.
const filledIn = new Map<string, string>();

/** The English of a text: its entry, else the entry it is a filled-in form of, else the text itself. */
function english(source: string): string {
  const text = englishTable.get(source);
  if (text !== undefined) return text;
  if (!HAN.test(source)) return source;
  const known = filledIn.get(source);
  if (known !== undefined) return known;
  let result = source;
  for (const form of filledEntries()) {
    const m = form.pattern.exec(source);
    if (!m) continue;
    const values: TextVars = {};
    form.names.forEach((name, i) => (values[name] = english(m[i + 1]!)));
    result = translate("en", form.source, values);
    break;
  }
  if (filledIn.size > 2000) filledIn.clear();
  filledIn.set(source, result);
  return result;
}

/** The display text of a source in a language; placeholders not in `vars` stay as written. */
export function translate(lang: Lang, source: string, vars?: TextVars): string {
  const text = lang === "en" ? english(source) : source;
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
