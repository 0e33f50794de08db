// The approval card's warnings, worded by the page in its own language from
// the kind and values the host sends with each ("warning_kinds"); the host's
// Chinese sentences ("warnings") stay the fallback for a kind this page does
// not know. The Chinese texts here are the host's own sentences, word for word.
import type { Lang, TranslateFn } from "../i18n";

/** One warning as the host describes it: its kind and the values it names. */
export interface WarningKind {
  kind: string;
  values: Readonly<Record<string, string>>;
}

const TEXTS: Readonly<Record<string, string>> = {
  project_setting: "注意：这个项目的 {file} 设置了 {tool} 要运行的程序（{setting}），在沙箱外运行会执行它。",
  project_program: "注意：这个项目的 {file} 是 {tool} 会运行的程序，在沙箱外运行会执行它。",
  user_setting: "注意：你自己的 {file} 设置了 {tool} 要运行的程序（{setting}），在沙箱外运行会执行它。",
  user_driver:
    "注意：这个项目的 {file}（{attribute}）让 {tool} 运行你自己的 {settings_file} 里设置的程序（{setting}），在沙箱外运行会执行它。",
  project_unconfirmed:
    "注意：Kavio 没能确认 {tool} 在这个项目里会不会运行别的程序（{where}），在沙箱外运行可能会执行项目设置的程序。",
  git_package: "注意：这条命令里的 {word} 是一个 git 仓库，{program} 会用 git 去取它，Kavio 没法检查那个仓库会让 git 运行什么。",
};

/** The host's list, each entry kept only when it has a kind and text values. */
export function toWarningKinds(v: unknown): WarningKind[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const out: WarningKind[] = [];
  for (const entry of v) {
    if (!entry || typeof entry !== "object") return undefined;
    const { kind, ...rest } = entry as Record<string, unknown>;
    if (typeof kind !== "string") return undefined;
    const values: Record<string, string> = {};
    for (const [name, value] of Object.entries(rest)) if (typeof value === "string") values[name] = value;
    out.push({ kind, values });
  }
  return out;
}

/**
 * One warning in the page's language; null for a kind this page does not
 * know. The file, setting, word and program are shown as they stand; the
 * fixed phrase of an unconfirmed check ("detail") is translated.
 */
export function wordWarning(w: WarningKind, t: TranslateFn, lang: Lang): string | null {
  const text = TEXTS[w.kind];
  if (!text) return null;
  const v = w.values;
  if (w.kind !== "project_unconfirmed") return t(text, { ...v });
  // As the host joins them: the file, its detail after a colon, the setting after a blank.
  let where = v.file ?? "";
  if (v.detail) where += where ? (lang === "en" ? ": " : "：") + t(v.detail) : t(v.detail);
  if (v.setting) where += (where ? " " : "") + v.setting;
  return t(text, { tool: v.tool ?? "", where });
}

/**
 * The card's lines: each warning worded from its kind when the host sent
 * one for every sentence, else the host's sentences as they are.
 */
export function warningLines(
  sentences: readonly string[],
  kinds: readonly WarningKind[] | undefined,
  t: TranslateFn,
  lang: Lang,
): string[] {
  if (!kinds || kinds.length !== sentences.length) return sentences.map((s) => t(s));
  return sentences.map((s, i) => wordWarning(kinds[i]!, t, lang) ?? t(s));
}
