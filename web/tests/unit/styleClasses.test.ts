// Every class name the page's markup spells out has a rule in some style
// sheet: a class no sheet knows styles nothing, so the text it marks shows
// unstyled ("muted small" on the top-up guide once did). Read with the
// TypeScript parser: literal `className` values, the literal arguments of
// `joinClasses` (also behind `&&` and `? :`), and the fixed start of a
// template (`ns-chip-${tone}` needs some rule for a class "ns-chip-…").
import ts from "typescript";
import { describe, expect, it } from "vitest";

const TSX_FILES = import.meta.glob("../../src/**/*.tsx", { query: "?raw", import: "default", eager: true }) as Record<string, string>;
// The page's own sheets, and those it takes from packages, read from disk
// through the parser's file access (the test runner hands a style sheet to a
// test as an empty module). The tests run in web/.
function readSheets(dir: string): string[] {
  return ts.sys.readDirectory(dir, [".css"]).map((file) => ts.sys.readFile(file) ?? "");
}
const STYLE_SHEETS = [...readSheets("src"), ...readSheets("node_modules/react-image-crop/dist")];

/** The class names that some rule of the sheets selects. */
export function definedClasses(sheets: Iterable<string>): Set<string> {
  const names = new Set<string>();
  for (const sheet of sheets) {
    const rules = sheet.replace(/\/\*[^]*?\*\//g, "");
    // Only selectors: what stands before a block's "{".
    for (const selector of rules.matchAll(/([^{}]+)\{/g)) {
      for (const m of selector[1]!.matchAll(/\.(-?[A-Za-z_][\w-]*)/g)) names.add(m[1]!);
    }
  }
  return names;
}

/** A class the markup names: exactly, or (from a template) by its fixed start. */
interface UsedClass {
  name: string;
  prefix: boolean;
  place: string;
}

/** The classes the markup of one file names. */
export function usedClasses(file: string, text: string): UsedClass[] {
  const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const out: UsedClass[] = [];
  const collect = (node: ts.Expression, place: string) => {
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
      for (const name of node.text.split(/\s+/).filter(Boolean)) out.push({ name, prefix: false, place });
    } else if (ts.isTemplateExpression(node)) {
      const words = node.head.text.split(/\s+/);
      const last = words.pop() ?? "";
      for (const name of words.filter(Boolean)) out.push({ name, prefix: false, place });
      if (last !== "") out.push({ name: last, prefix: true, place });
    } else if (ts.isParenthesizedExpression(node)) {
      collect(node.expression, place);
    } else if (ts.isConditionalExpression(node)) {
      collect(node.whenTrue, place);
      collect(node.whenFalse, place);
    } else if (ts.isBinaryExpression(node)) {
      const op = node.operatorToken.kind;
      if (op === ts.SyntaxKind.AmpersandAmpersandToken) collect(node.right, place);
      else if (op === ts.SyntaxKind.BarBarToken || op === ts.SyntaxKind.QuestionQuestionToken) {
        collect(node.left, place);
        collect(node.right, place);
      }
    } else if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "joinClasses") {
      for (const arg of node.arguments) collect(arg, place);
    }
  };
  const visit = (node: ts.Node) => {
    if (ts.isJsxAttribute(node) && node.name.getText(sf) === "className" && node.initializer) {
      const place = `${file.replace(/^\.\.\/\.\.\/src\//, "")}:${sf.getLineAndCharacterOfPosition(node.getStart(sf)).line + 1}`;
      if (ts.isStringLiteral(node.initializer)) collect(node.initializer, place);
      else if (ts.isJsxExpression(node.initializer) && node.initializer.expression) collect(node.initializer.expression, place);
    }
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return out;
}

function missing(used: UsedClass[], defined: Set<string>): string[] {
  const known = (c: UsedClass) => (c.prefix ? [...defined].some((d) => d.startsWith(c.name)) : defined.has(c.name));
  return used.filter((c) => !known(c)).map((c) => `${c.prefix ? c.name + "…" : c.name}  (${c.place})`);
}

describe("the class names of the markup", () => {
  it("each have a rule in some style sheet", () => {
    expect(STYLE_SHEETS.filter((sheet) => sheet.length > 0).length).toBeGreaterThan(10);
    const defined = definedClasses(STYLE_SHEETS);
    const used = Object.entries(TSX_FILES).flatMap(([file, text]) => usedClasses(file, text));
    expect(used.length).toBeGreaterThan(0);
    expect(missing(used, defined)).toEqual([]);
  });

  it.each([
    ['<p className="muted small" />', ".muted{color:red}", ["small  (x.tsx:1)"]],
    ['<p className={joinClasses("a", on && "b", on ? "c" : "d")} />', ".a,.b{} .c:hover > .d{}", []],
    ['<p className={joinClasses("a", on && "b")} />', ".a{}", ["b  (x.tsx:1)"]],
    ["<p className={`chip chip-${tone}`} />", ".chip{} .chip-on{}", []],
    ["<p className={`chip-${tone}`} />", ".chip{}", ["chip-…  (x.tsx:1)"]],
    ['<p className="a" />', "/* .a */ p { content: '.a' }", ["a  (x.tsx:1)"]],
  ])("reads %s against %s", (markup, sheet, expected) => {
    expect(missing(usedClasses("../../src/x.tsx", markup), definedClasses([sheet]))).toEqual(expected);
  });
});
