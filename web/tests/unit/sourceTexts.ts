// Reads the texts the page's source spells out, with the TypeScript parser:
// every string literal (and `lines(...)` joins of them), the first arguments
// of `t`, and the Chinese that markup shows or passes without `t`. Also the
// string literals of the back end, whose texts some pages show through `t`.
import ts from "typescript";

// The files as text, gathered by the bundler (the page's own source without
// the catalogue and the generated command types; the back end's C++).
const PAGE_FILES = import.meta.glob(["../../src/**/*.{ts,tsx}", "!../../src/i18n/**", "!../../src/generated/**"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;
const BACKEND_FILES = import.meta.glob("../../../src/**/*.{cpp,hpp}", { query: "?raw", import: "default", eager: true }) as Record<
  string,
  string
>;

/** The boot page, whose fallback is written in its inline script. */
export const BOOT_PAGE = Object.values(
  import.meta.glob("../../index.html", { query: "?raw", import: "default", eager: true }) as Record<string, string>,
)[0]!;

/** Han characters and the full-width punctuation only Chinese text uses. */
export const CHINESE = /[\u3400-\u9fff\u3000-\u303f\uff01-\uff5e]/;

/** Han characters alone: a format whose own text is only punctuation stands for any text. */
const HAN = /[\u3400-\u9fff]/;

/** Where a text stands: file relative to web/src, and line. */
export interface Place {
  file: string;
  line: number;
}

export interface SourceTexts {
  /** Every string literal, every "a" + "b" of them, and every `lines(...)` of them joined by line feeds. */
  literals: Map<string, Place[]>;
  /** Literal first arguments of `t(...)`. */
  translated: Map<string, Place[]>;
  /** Chinese that markup shows as it is: JSX text, and literal attributes of HTML elements. */
  untranslatedMarkup: Array<Place & { text: string }>;
  /** Literal attributes of components (which may put them through `t` themselves). */
  componentAttributes: Map<string, Place[]>;
  /** Texts built by joining a translated piece to other text: `t(a) + b`, a template around `t(a)`, `{t(a)}{t(b)}` in markup. */
  joinedPieces: Array<Place & { code: string }>;
}

const isT = (node: ts.Node): node is ts.CallExpression =>
  ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "t";

/** Whether an expression's value is a translated text: `t(…)`, or a choice between values of which one is. */
function translated(node: ts.Expression): boolean {
  if (isT(node)) return true;
  if (ts.isParenthesizedExpression(node)) return translated(node.expression);
  if (ts.isConditionalExpression(node)) return translated(node.whenTrue) || translated(node.whenFalse);
  if (ts.isBinaryExpression(node)) {
    const op = node.operatorToken.kind;
    if (op === ts.SyntaxKind.AmpersandAmpersandToken) return translated(node.right);
    if (op === ts.SyntaxKind.BarBarToken || op === ts.SyntaxKind.QuestionQuestionToken) return translated(node.left) || translated(node.right);
  }
  return false;
}

/** Text without a letter or a digit: blanks, punctuation, bullets and emoji, which any language can put beside a text. */
const SEPARATOR = /^[^\p{L}\p{N}]*$/u;

/** Whether an expression is such a separator (or a choice between separators). */
function separator(node: ts.Expression): boolean {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return SEPARATOR.test(node.text);
  if (ts.isParenthesizedExpression(node)) return separator(node.expression);
  if (ts.isConditionalExpression(node)) return separator(node.whenTrue) && separator(node.whenFalse);
  return false;
}

function plusOperands(node: ts.Expression, out: ts.Expression[] = []): ts.Expression[] {
  if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken) {
    plusOperands(node.left, out);
    plusOperands(node.right, out);
  } else if (ts.isParenthesizedExpression(node) && ts.isBinaryExpression(node.expression) && node.expression.operatorToken.kind === ts.SyntaxKind.PlusToken) {
    plusOperands(node.expression, out);
  } else {
    out.push(node);
  }
  return out;
}

/**
 * Whether a text joins a translated piece to other text: more than one
 * translated piece, or one beside anything but separators. A sentence with
 * values is one source with placeholders, so its words stay together.
 */
function joinsPieces(pieces: readonly ts.Expression[], texts: readonly string[] = []): boolean {
  const count = pieces.filter(translated).length;
  if (count === 0) return false;
  if (count > 1) return true;
  return pieces.some((p) => !translated(p) && !separator(p)) || texts.some((text) => !SEPARATOR.test(text));
}

// Markup that sits inside a line of text.
const INLINE = new Set(["b", "strong", "em", "i", "u", "code", "mark", "a"]);

/** Whether a child of markup shows a translated piece: `{t(…)}`, or an inline element around one. */
function translatedChild(node: ts.JsxChild): boolean {
  if (ts.isJsxExpression(node)) return node.expression !== undefined && translated(node.expression);
  if (ts.isJsxElement(node) && INLINE.has(node.openingElement.tagName.getText())) return node.children.some(translatedChild);
  return false;
}

/**
 * Markup that shows two translated pieces with nothing between them but
 * values or inline elements: `{t("装好后")}<b>{t("关掉再打开")}</b>{t("，就好了。")}`.
 * Text, a literal or a blank between the pieces separates them.
 */
function joinedChildren(children: ts.NodeArray<ts.JsxChild>): boolean {
  let run = 0;
  for (const child of children) {
    // A blank with a line break is dropped by JSX and separates nothing.
    if (ts.isJsxText(child) && child.containsOnlyTriviaWhiteSpaces && child.text.includes("\n")) continue;
    const separates =
      ts.isJsxText(child) ||
      (ts.isJsxExpression(child) && (child.expression === undefined || separator(child.expression))) ||
      !(ts.isJsxExpression(child) || (ts.isJsxElement(child) && INLINE.has(child.openingElement.tagName.getText())));
    if (separates) {
      run = 0;
      continue;
    }
    if (translatedChild(child) && ++run > 1) return true;
  }
  return false;
}

function add(map: Map<string, Place[]>, text: string, place: Place) {
  const list = map.get(text);
  if (list) list.push(place);
  else map.set(text, [place]);
}

/** The text of "a" + "b" + …, when every part is a string literal. */
function concatenation(node: ts.Expression): string | undefined {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
  if (ts.isParenthesizedExpression(node)) return concatenation(node.expression);
  if (!ts.isBinaryExpression(node) || node.operatorToken.kind !== ts.SyntaxKind.PlusToken) return undefined;
  const left = concatenation(node.left);
  const right = left === undefined ? undefined : concatenation(node.right);
  return left === undefined || right === undefined ? undefined : left + right;
}

/** The texts of the page's own source. */
export function readPageSource(): SourceTexts {
  const out: SourceTexts = {
    literals: new Map(),
    translated: new Map(),
    untranslatedMarkup: [],
    componentAttributes: new Map(),
    joinedPieces: [],
  };
  for (const [file, text] of Object.entries(PAGE_FILES)) {
    const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
    const rel = file.replace(/^\.\.\/\.\.\/src\//, "");
    const placeOf = (node: ts.Node): Place => ({ file: rel, line: sf.getLineAndCharacterOfPosition(node.getStart(sf)).line + 1 });
    // Constants a `lines(...)` call may name (a marker line of a template).
    const constants = new Map<string, string>();
    const collectConstants = (node: ts.Node) => {
      if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.initializer && ts.isStringLiteral(node.initializer)) {
        constants.set(node.name.text, node.initializer.text);
      }
      ts.forEachChild(node, collectConstants);
    };
    collectConstants(sf);

    const joined = (node: ts.Node) => out.joinedPieces.push({ ...placeOf(node), code: node.getText(sf).replace(/\s+/g, " ").slice(0, 160) });
    const visit = (node: ts.Node) => {
      if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken) {
        const parent = ts.isParenthesizedExpression(node.parent) ? node.parent.parent : node.parent;
        const top = !(ts.isBinaryExpression(parent) && parent.operatorToken.kind === ts.SyntaxKind.PlusToken);
        if (top && joinsPieces(plusOperands(node))) joined(node);
      } else if (ts.isTemplateExpression(node)) {
        const texts = [node.head.text, ...node.templateSpans.map((span) => span.literal.text)];
        if (joinsPieces(node.templateSpans.map((span) => span.expression), texts)) joined(node);
      } else if ((ts.isJsxElement(node) || ts.isJsxFragment(node)) && joinedChildren(node.children)) {
        joined(node);
      }
      if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
        add(out.literals, node.text, placeOf(node));
        const parent = node.parent;
        if (ts.isCallExpression(parent) && parent.arguments[0] === node && ts.isIdentifier(parent.expression) && parent.expression.text === "t") {
          add(out.translated, node.text, placeOf(node));
        }
        if (ts.isJsxAttribute(parent) && CHINESE.test(node.text)) {
          const element = parent.parent.parent;
          const tag = ts.isJsxOpeningElement(element) || ts.isJsxSelfClosingElement(element) ? element.tagName.getText(sf) : "";
          if (/^[a-z]/.test(tag)) out.untranslatedMarkup.push({ ...placeOf(node), text: node.text });
          else add(out.componentAttributes, node.text, placeOf(node));
        }
      } else if (ts.isJsxText(node) && CHINESE.test(node.text)) {
        out.untranslatedMarkup.push({ ...placeOf(node), text: node.text.replace(/\s+/g, " ").trim() });
      } else if (ts.isBinaryExpression(node) && !ts.isBinaryExpression(node.parent)) {
        const joined = concatenation(node);
        if (joined !== undefined) add(out.literals, joined, placeOf(node));
      } else if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "lines") {
        const parts = node.arguments.map((a) => (ts.isStringLiteral(a) ? a.text : ts.isIdentifier(a) ? constants.get(a.text) : undefined));
        if (parts.every((p): p is string => typeof p === "string")) add(out.literals, parts.join("\n"), placeOf(node));
      }
      ts.forEachChild(node, visit);
    };
    visit(sf);
  }
  return out;
}

/**
 * Whether the back end can send this text: one of its string literals, or a
 * formatted one whose fields ("{}", "{:.1f}") and whose values joined on with
 * "+" stand for any text (only those with Chinese of their own count, so a
 * bare "{}" matches nothing).
 */
export function backendSends(): (text: string) => boolean {
  const exact = new Set<string>();
  const formats: RegExp[] = [];
  for (const source of Object.values(BACKEND_FILES)) {
    // Literals side by side are one literal in C++.
    for (const run of source.matchAll(/(?:"(?:[^"\\\n]|\\.)*"\s*)+/g)) {
      let literal = "";
      try {
        for (const m of run[0].matchAll(/"((?:[^"\\\n]|\\.)*)"/g)) {
          literal += JSON.parse(`"${m[1]!.replace(/\\(['?])/g, "$1")}"`) as string;
        }
      } catch {
        continue; // an escape JSON does not know: not a text the page shows
      }
      exact.add(literal);
      // Fields of a format, and text joined on with "+", stand for any text.
      const parts = literal.split(/\{[^{}]*\}/);
      const start = run.index!;
      if (/\+\s*$/.test(source.slice(Math.max(0, start - 8), start))) parts.unshift("");
      if (/^\s*\+/.test(source.slice(start + run[0].length, start + run[0].length + 8))) parts.push("");
      if (parts.length > 1 && HAN.test(parts.join(""))) {
        const body = parts.map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("[^]*");
        formats.push(new RegExp(`^${body}$`));
      }
    }
  }
  return (text) => exact.has(text) || formats.some((f) => f.test(text));
}
