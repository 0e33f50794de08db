// The English catalogue against the page's source: each key in one area only,
// each entry shown somewhere, each text the source hands to `t` or to markup
// with its English, whole sentences rather than pieces joined by the code, and
// the texts kept Chinese listed with a reason.
import { describe, expect, it } from "vitest";
import { ENGLISH_AREAS, englishTable, sharedKeys } from "../../src/i18n";
import { parts as careParts } from "../../src/i18n/en/care";
import { parts as labParts } from "../../src/i18n/en/lab";
import { parts as workspaceParts } from "../../src/i18n/en/workspace";
import kept from "../../src/i18n/keptChinese.json";
import { backendSends, BOOT_PAGE, CHINESE, readPageSource, type Place } from "./sourceTexts";

const source = readPageSource();

/**
 * A key that cannot be a whole text: blanks at either end, nothing but
 * punctuation, or a start or end that only the middle of a sentence has
 * ("，…", "…（").
 */
function isFragment(key: string): boolean {
  return /^\s|\s$/.test(key) || !/[\p{L}\p{N}]/u.test(key) || /^[，、：；。）」』】]/.test(key) || /[（「『【，、]$/.test(key);
}
const keptTexts = new Set(kept.map((k) => k.text));
const where = (places: Place[] | undefined) => (places ?? []).map((p) => `${p.file}:${p.line}`).join(", ");

describe("the English catalogue", () => {
  it("defines every key in one area only", () => {
    expect(Object.keys(ENGLISH_AREAS).length).toBeGreaterThan(1);
    expect([...sharedKeys(ENGLISH_AREAS)].map(([key, areas]) => `${key} (${areas.join(", ")})`)).toEqual([]);
  });

  it("defines every key of an area kept in parts in one part only, and loses none when joined", () => {
    for (const [area, parts] of Object.entries({ care: careParts, lab: labParts, workspace: workspaceParts })) {
      expect([...sharedKeys(parts)].map(([key, names]) => `${area}: ${key} (${names.join(", ")})`)).toEqual([]);
      const total = Object.values(parts).reduce((n, part) => n + Object.keys(part).length, 0);
      expect(Object.keys(ENGLISH_AREAS[area]!).length).toBe(total);
    }
  });

  it("holds only entries the page or the back end can show", () => {
    const sends = backendSends();
    const unused = [...englishTable.keys()].filter((key) => !source.literals.has(key) && !sends(key));
    expect(unused).toEqual([]);
  });

  it("has English for every Chinese text the source passes to t or to a component", () => {
    const missing = [...source.translated, ...source.componentAttributes]
      .filter(([text]) => CHINESE.test(text) && !englishTable.has(text) && !keptTexts.has(text))
      .map(([text, places]) => `${text}  (${where(places)})`);
    expect([...new Set(missing)]).toEqual([]);
  });

  it("builds no sentence from translated pieces", () => {
    expect(source.joinedPieces.map((p) => `${p.file}:${p.line}  ${p.code}`)).toEqual([]);
  });

  it("gives a count of a unit its plural form in English", () => {
    // "{n} tokens" reads "1 tokens"; "{n, plural, one {# token} other {# tokens}}" reads right for every n.
    const PLURAL_BLOCK = /\{[A-Za-z0-9_]+, plural,(?:[^{}]|\{(?:[^{}]|\{[A-Za-z0-9_]+\})*\})*\}/g;
    const COUNTED = /\{[A-Za-z0-9_]+\} (tokens?|calls?|days?|items?|files?|lines?|sessions?|models?|commands?|entry|entries|errors?|times)\b/;
    const glued = [...englishTable].filter(([, text]) => COUNTED.test(text.replace(PLURAL_BLOCK, "")));
    expect(glued.map(([source, text]) => `${source} → ${text}`)).toEqual([]);
  });

  it("has no entry that is only a piece of a sentence", () => {
    expect([...englishTable.keys()].filter(isFragment)).toEqual([]);
  });

  it("lets no Chinese into markup without t", () => {
    const raw = source.untranslatedMarkup.filter((m) => !keptTexts.has(m.text)).map((m) => `${m.text}  (${m.file}:${m.line})`);
    expect(raw).toEqual([]);
  });
});

describe("the texts kept Chinese", () => {
  it("each have a reason, are Chinese, have no English entry and appear in the source", () => {
    for (const entry of kept) {
      expect(entry.reason.trim(), entry.text).not.toBe("");
      expect(CHINESE.test(entry.text), entry.text).toBe(true);
      expect(englishTable.has(entry.text), entry.text).toBe(false);
    }
    const sends = backendSends();
    const inSource = (text: string) =>
      source.literals.has(text) ||
      source.untranslatedMarkup.some((m) => m.text === text) ||
      BOOT_PAGE.includes(text) ||
      sends(text);
    expect(kept.filter((k) => !inSource(k.text))).toEqual([]);
    expect(new Set(kept.map((k) => k.text)).size).toBe(kept.length);
  });
});
