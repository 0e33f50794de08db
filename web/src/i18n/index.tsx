// Texts and languages: every visible text is written as its Chinese source and
// passed through `t`; English comes from one table keyed by that source.
import { Fragment, createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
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
import { readText, writeText } from "../storage";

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
  /** The words around the placeholders: one more than there are names. */
  words: string[];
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
    const parts = source.split(PLACEHOLDER);
    const body = parts.map((part, i) => (i % 2 === 1 ? "([^]+?)" : part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))).join("");
    const words = parts.filter((_, i) => i % 2 === 0);
    filledForms.push({ source, names, words, pattern: new RegExp(`^${body}$`) });
  }
  // The longest form first: the one with the most words of its own is the closest.
  filledForms.sort((a, b) => b.source.length - a.source.length);
  return filledForms;
}

// Brackets that come in pairs, opening → closing.
const BRACKETS: Readonly<Record<string, string>> = { "（": "）", "(": ")", "「": "」", "【": "】", "《": "》", "[": "]", "“": "”" };
const CLOSING = new Set(Object.values(BRACKETS));

/** Whether every bracket of a text is closed by its own kind, in order. */
function bracketsPair(text: string): boolean {
  const open: string[] = [];
  for (const ch of text) {
    const closing = BRACKETS[ch];
    if (closing) open.push(closing);
    else if (CLOSING.has(ch) && open.pop() !== ch) return false;
  }
  return open.length === 0;
}

// Past this many ways to fill one form the first ones found are weighed.
const MOST_FILLINGS = 64;

/**
 * The ways a text fills a form's placeholders, each a list of values (none
 * empty), the shortest first value first. A value may hold the words that
 * follow it ("已切到 {name}（{model}）" and a name with brackets of its own).
 */
function fillings(words: readonly string[], text: string): string[][] {
  const found: string[][] = [];
  const last = words.length - 1;
  const end = text.length - words[last]!.length;
  if (!text.startsWith(words[0]!) || !text.endsWith(words[last]!)) return found;
  const fill = (k: number, at: number, values: string[]) => {
    if (found.length >= MOST_FILLINGS) return;
    if (k === last) {
      if (at < end) found.push([...values, text.slice(at, end)]);
      return;
    }
    const word = words[k]!;
    for (let i = text.indexOf(word, at + 1); i >= 0 && i + word.length <= end; i = text.indexOf(word, i + 1)) {
      // Never between the halves of a surrogate pair.
      if (/[\udc00-\udfff]/.test(text[i] ?? "")) continue;
      fill(k + 1, i + word.length, [...values, text.slice(at, i)]);
      if (found.length >= MOST_FILLINGS) return;
    }
  };
  fill(1, words[0]!.length, []);
  return found;
}

/**
 * The values a text fills a form with: of the ways it fills it, the one
 * whose values keep their brackets paired (a name such as
 * "zeplon云（Kavio 内置）" is never cut inside), then the one with the most
 * values the catalogue knows, then the first found.
 */
function bestFilling(form: Filled, text: string): string[] | null {
  let best: string[] | null = null;
  let bestCost: [number, number] = [Infinity, Infinity];
  for (const values of fillings(form.words, text)) {
    const unpaired = values.filter((v) => !bracketsPair(v)).length;
    const unknown = values.filter((v) => HAN.test(v) && HAN.test(english(v))).length;
    if (unpaired < bestCost[0] || (unpaired === bestCost[0] && unknown < bestCost[1])) {
      best = values;
      bestCost = [unpaired, unknown];
    }
    if (unpaired === 0 && unknown === 0) break;
  }
  return best;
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
    if (!form.pattern.test(source)) continue;
    const filled = bestFilling(form, source);
    if (!filled) continue;
    const values: TextVars = {};
    form.names.forEach((name, i) => (values[name] = english(filled[i]!)));
    result = translate("en", form.source, values);
    break;
  }
  if (filledIn.size > 2000) filledIn.clear();
  filledIn.set(source, result);
  return result;
}

// A count's plural form, as English entries write it: "{n, plural, one {# day}
// other {# days}}" takes the form the language's plural rules give for the
// value of n ("=0" and the like match one value exactly), "#" standing for
// the number. The forms may hold placeholders of their own.
const FORM_BODY = String.raw`(?:[^{}]|\{[A-Za-z0-9_]+\})*`;
const PLURAL = new RegExp(String.raw`\{([A-Za-z0-9_]+), plural,((?:\s*(?:=\d+|zero|one|two|few|many|other)\s*\{${FORM_BODY}\})+)\s*\}`, "g");
const FORM = new RegExp(String.raw`(=\d+|zero|one|two|few|many|other)\s*\{(${FORM_BODY})\}`, "g");

const pluralRules = new Map<Lang, Intl.PluralRules>();

function pluralForm(lang: Lang, count: number, forms: string, category?: Intl.LDMLPluralRule): string | undefined {
  let rules = pluralRules.get(lang);
  if (!rules) pluralRules.set(lang, (rules = new Intl.PluralRules(lang === "en" ? "en" : "zh-CN")));
  const choices = new Map([...forms.matchAll(FORM)].map((m) => [m[1]!, m[2]!]));
  return choices.get(`=${count}`) ?? choices.get(category ?? rules.select(count)) ?? choices.get("other");
}

/**
 * Picks the plural forms of a text by the counts in `vars`. A count given as a
 * formatted text ("1.2K", "3,000") takes the "other" form; a form whose count
 * is not in `vars` stays as written. The "#" of a chosen form becomes the
 * count, or with `keepNumber` the count's placeholder ("{n}"), for a number
 * that is filled in later as markup.
 */
function choosePlurals(lang: Lang, text: string, vars: TextVars, keepNumber = false): string {
  if (!text.includes(", plural,")) return text;
  return text.replace(PLURAL, (whole, name: string, forms: string) => {
    if (!Object.prototype.hasOwnProperty.call(vars, name)) return whole;
    const value = vars[name];
    const count = typeof value === "number" ? value : typeof value === "string" && /^\s*-?\d+(\.\d+)?\s*$/.test(value) ? Number(value) : NaN;
    const form = Number.isFinite(count) ? pluralForm(lang, count, forms) : pluralForm(lang, NaN, forms, "other");
    return form === undefined ? whole : form.replace(/#/g, keepNumber ? `{${name}}` : String(value));
  });
}

/** Plural forms chosen and placeholders filled; placeholders not in `vars` stay as written. */
function fillIn(lang: Lang, text: string, vars: TextVars): string {
  return choosePlurals(lang, text, vars).replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
  );
}

/** The display text of a source in a language; placeholders not in `vars` stay as written. */
export function translate(lang: Lang, source: string, vars?: TextVars): string {
  const text = lang === "en" ? english(source) : source;
  if (!vars) return text;
  return fillIn(lang, text, vars);
}

/**
 * The display text of a source whose counts are shown some other way than as
 * plain text (a big figure, a poster's hero number): the plural forms are
 * chosen by `counts`, and every placeholder stays in place for the caller, so
 * "{n} token" reads "{n} tokens" in English for 2 and "{n} token" for 1.
 */
export function countedText(lang: Lang, source: string, counts: TextVars): string {
  return choosePlurals(lang, lang === "en" ? english(source) : source, counts, true);
}

/** The words a counted text puts around its number, as [before, after], with blanks at the number trimmed. */
export function countedUnit(lang: Lang, source: string, name: string, count: TextVars[string]): [string, string] {
  const text = countedText(lang, source, { [name]: count });
  const at = text.indexOf(`{${name}}`);
  if (at < 0) return ["", text.trim()];
  return [text.slice(0, at).trimEnd(), text.slice(at + name.length + 2).trimStart()];
}

const listFormats = new Map<Lang, Intl.ListFormat>();

/** Items as the language lists them: "一、三、五" in Chinese, "Mon, Wed, Fri" in English. */
export function listText(lang: Lang, items: readonly string[]): string {
  let format = listFormats.get(lang);
  if (!format) listFormats.set(lang, (format = new Intl.ListFormat(lang === "en" ? "en" : "zh-CN", { type: "conjunction", style: "narrow" })));
  return format.format(items);
}

/** The names a text's placeholders and plural forms use. */
export function placeholderNames(text: string): Set<string> {
  const names = new Set<string>();
  for (const m of text.matchAll(PLURAL)) names.add(m[1]!);
  const bodies = text.replace(PLURAL, (_whole, _name, forms: string) => [...forms.matchAll(FORM)].map((m) => m[2]).join(" "));
  for (const m of bodies.matchAll(PLACEHOLDER)) names.add(m[1]!);
  return names;
}

/** The stored language; anything but "zh" or "en" (or a storage error) gives "zh". */
export function readStoredLang(): Lang {
  const stored = readText(LANG_KEY);
  return stored === "en" || stored === "zh" ? stored : "zh";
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
    writeText(LANG_KEY, next);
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

/**
 * One translated sentence whose placeholders may stand for markup: the
 * source is a whole sentence ("装好{app}后{restart}，这里就会变「已装」。"),
 * so a translation can move the parts where its language wants them. Values
 * that are text or numbers fill in as `t` fills them (plural forms included);
 * the others are put in as they are. A count shown as markup (a styled
 * figure) gives its value in `counts`, which chooses the plural forms around it.
 */
export function Sentence({ text, vars, counts }: { text: string; vars: Record<string, ReactNode>; counts?: TextVars }) {
  const { lang } = useI18n();
  const textVars: TextVars = {};
  for (const [name, value] of Object.entries(vars)) {
    if (typeof value === "string" || typeof value === "number" || typeof value === "boolean") textVars[name] = value;
  }
  const pieces = fillIn(lang, countedText(lang, text, counts ?? {}), textVars).split(PLACEHOLDER);
  return (
    <>
      {pieces.map((piece, i) => {
        if (i % 2 === 0) return piece === "" ? null : <Fragment key={i}>{piece}</Fragment>;
        return <Fragment key={i}>{Object.prototype.hasOwnProperty.call(vars, piece) ? vars[piece] : `{${piece}}`}</Fragment>;
      })}
    </>
  );
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n 必须在 <I18nProvider> 内使用");
  return value;
}
