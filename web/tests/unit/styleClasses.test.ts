// Every class name the page's markup spells out has a rule in some style
// sheet: a class no sheet knows styles nothing, so the text it marks shows
// unstyled ("muted small" on the top-up guide once did). Read with the
// TypeScript parser: literal `className` values, the literal arguments of
// `joinClasses` (also behind `&&` and `? :`), and the fixed start of a
// template (`ns-chip-${tone}` needs some rule for a class "ns-chip-…").
//
// And each sheet styles its own markup only. Pages load their sheets when
// they are first shown and the sheets then stay for the page life, so a
// class that two sheets both style on its own changes look with the order
// the user opened pages in (the Codex page's chips once restyled the chat
// toolbar's, which shared their name, until the chat's last button stood
// past the window's edge); and markup whose class only another page's sheet
// styles looks right only once that page has been opened.
import ts from "typescript";
import { describe, expect, it } from "vitest";

const TSX_FILES = import.meta.glob("../../src/**/*.tsx", { query: "?raw", import: "default", eager: true }) as Record<string, string>;
const MODULES = import.meta.glob("../../src/**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true }) as Record<string, string>;
// The page's own sheets, and those it takes from packages, read from disk
// through the parser's file access (the test runner hands a style sheet to a
// test as an empty module). The tests run in web/; a sheet is named by its
// path from there.
function readSheets(dir: string): Array<[string, string]> {
  const cwd = ts.sys.getCurrentDirectory().replace(/\/+$/, "") + "/";
  return ts.sys.readDirectory(dir, [".css"]).map((file) => [file.startsWith(cwd) ? file.slice(cwd.length) : file, ts.sys.readFile(file) ?? ""]);
}
const OWN_SHEETS = new Map(readSheets("src"));
const STYLE_SHEETS = [...OWN_SHEETS.values(), ...readSheets("node_modules/react-image-crop/dist").map(([, text]) => text)];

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

/** The selectors of a sheet's rules, one per comma's part (at-rules left out). */
function selectorsOf(sheet: string): string[] {
  const out: string[] = [];
  for (const m of sheet.replace(/\/\*[^]*?\*\//g, "").matchAll(/([^{}]+)\{/g)) {
    const text = m[1]!.trim();
    if (text.startsWith("@") || text === "") continue;
    let depth = 0;
    let start = 0;
    for (let i = 0; i <= text.length; i++) {
      const c = text[i];
      if (c === "(" || c === "[") depth++;
      else if (c === ")" || c === "]") depth--;
      else if ((c === "," && depth === 0) || i === text.length) {
        out.push(text.slice(start, i).trim());
        start = i + 1;
      }
    }
  }
  return out;
}

/** The classes that decide which elements a selector reaches: not those it only excludes (:not) or quotes ([…]). */
function anchorClasses(selector: string): string[] {
  const plain = selector.replace(/\[[^\]]*\]/g, "").replace(/:not\((?:[^()]|\([^()]*\))*\)/g, "");
  return [...new Set([...plain.matchAll(/\.(-?[A-Za-z_][\w-]*)/g)].map((m) => m[1]!))];
}

/**
 * Which sheet each class belongs to: the one sheet that styles it on its own
 * (a selector with no other class), else the one sheet that names it at all;
 * and what breaks the rule that a sheet styles its own markup only: a class
 * that two sheets style on its own, or a selector that names no class of its
 * sheet's own, so it reaches markup that belongs to others.
 */
export function sheetScopes(sheets: Map<string, string>): { owner: Map<string, string>; problems: string[] } {
  const alone = new Map<string, Set<string>>();
  const named = new Map<string, Set<string>>();
  const add = (map: Map<string, Set<string>>, name: string, sheet: string) => map.set(name, (map.get(name) ?? new Set()).add(sheet));
  const selectors = [...sheets].map(([sheet, text]) => [sheet, selectorsOf(text).map((s) => ({ s, classes: anchorClasses(s) }))] as const);
  for (const [sheet, list] of selectors) {
    for (const { classes } of list) {
      for (const name of classes) add(named, name, sheet);
      if (classes.length === 1) add(alone, classes[0]!, sheet);
    }
  }
  const owner = new Map<string, string>();
  const clashes = new Set<string>();
  const problems: string[] = [];
  for (const [name, where] of named) {
    const own = alone.get(name) ?? where;
    if (own.size === 1) owner.set(name, [...own][0]!);
    else if (alone.has(name)) {
      clashes.add(name);
      problems.push(`.${name} is styled on its own by ${[...own].sort().join(" and ")}`);
    }
  }
  for (const [sheet, list] of selectors) {
    for (const { s, classes } of list) {
      const own = classes.some((c) => owner.get(c) === sheet || clashes.has(c));
      if (classes.length > 0 && !own) problems.push(`${sheet}: "${s}" names no class of its own`);
    }
  }
  return { owner, problems };
}

/** A module's path from web/ ("src/…"), as the glob's keys give it. */
const modulePath = (key: string) => key.replace(/^\.\.\/\.\.\//, "");

/** The modules and sheets a module imports: statically (loaded with it) and on demand (import(), loaded later). */
function importsOf(file: string, text: string, known: (p: string) => string | undefined) {
  const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const dir = file.slice(0, file.lastIndexOf("/"));
  const resolve = (spec: string) => {
    if (!spec.startsWith(".")) return undefined;
    const parts: string[] = [];
    for (const part of `${dir}/${spec}`.split("/")) {
      if (part === "..") parts.pop();
      else if (part !== ".") parts.push(part);
    }
    return known(parts.join("/"));
  };
  const now: string[] = [];
  const later: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node) && !node.importClause?.isTypeOnly && ts.isStringLiteral(node.moduleSpecifier)) {
      const to = resolve(node.moduleSpecifier.text);
      if (to) now.push(to);
    } else if (ts.isExportDeclaration(node) && !node.isTypeOnly && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      const to = resolve(node.moduleSpecifier.text);
      if (to) now.push(to);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword && node.arguments[0] && ts.isStringLiteral(node.arguments[0])) {
      const to = resolve(node.arguments[0].text);
      if (to) later.push(to);
    }
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return { now, later };
}

/**
 * The sheets that are loaded wherever a module's markup can show: those the
 * entry loads, and those that every bundle the module comes with (the
 * entry's, or each page's loaded on demand) loads along with it.
 */
export function sheetsLoadedWith(modules: Record<string, string>, sheets: Iterable<string>, entry: string): Map<string, Set<string>> {
  const files = new Set([...Object.keys(modules), ...sheets]);
  const known = (p: string) => [p, `${p}.ts`, `${p}.tsx`, `${p}/index.ts`, `${p}/index.tsx`].find((c) => files.has(c));
  const graph = new Map(Object.entries(modules).map(([file, text]) => [file, importsOf(file, text, known)]));
  const closure = (root: string) => {
    const seen = new Set([root]);
    for (const file of seen) for (const to of graph.get(file)?.now ?? []) seen.add(to);
    return seen;
  };
  const roots = new Set([entry, ...[...graph.values()].flatMap((g) => g.later)]);
  const start = closure(entry);
  const loaded = new Map<string, Set<string>>();
  for (const root of roots) {
    const bundle = closure(root);
    const withIt = [...bundle, ...start].filter((f) => f.endsWith(".css"));
    for (const file of bundle) {
      if (file.endsWith(".css")) continue;
      const before = loaded.get(file);
      const here = new Set(withIt);
      loaded.set(file, start.has(file) ? new Set([...start].filter((f) => f.endsWith(".css"))) : before ? new Set([...before].filter((f) => here.has(f))) : here);
    }
  }
  return loaded;
}

/** Classes a module's markup names that no sheet loaded with it styles, though another page's sheet does. */
function borrowed(file: string, used: UsedClass[], loaded: Set<string>, sheets: Map<string, string>): string[] {
  const byName = new Map<string, string[]>();
  for (const [sheet, text] of sheets) for (const name of definedClasses([text])) byName.set(name, [...(byName.get(name) ?? []), sheet]);
  const styledBy = (c: UsedClass) =>
    c.prefix ? [...byName].filter(([name]) => name.startsWith(c.name)).flatMap(([, s]) => s) : (byName.get(c.name) ?? []);
  return used.flatMap((c) => {
    const by = styledBy(c);
    return by.length > 0 && !by.some((s) => loaded.has(s)) ? [`${c.prefix ? c.name + "…" : c.name}  (${c.place}) is styled only by ${[...new Set(by)].join(", ")}, which ${file} does not load`] : [];
  });
}

describe("each sheet styles its own markup only", () => {
  it("no class is styled by two sheets, and no sheet reaches into another's markup", () => {
    expect(OWN_SHEETS.size).toBeGreaterThan(10);
    expect(sheetScopes(OWN_SHEETS).problems).toEqual([]);
  });

  it("the markup's classes are styled by a sheet that is loaded wherever it shows", () => {
    const modules = Object.fromEntries(Object.entries(MODULES).map(([key, text]) => [modulePath(key), text]));
    const loaded = sheetsLoadedWith(modules, OWN_SHEETS.keys(), "src/main.tsx");
    expect(loaded.get("src/pages/CodexZone.tsx")).toContain("src/pages/codex/codex.css");
    expect(loaded.get("src/App.tsx")).not.toContain("src/pages/codex/codex.css");
    const problems = Object.entries(TSX_FILES).flatMap(([key, text]) => {
      const file = modulePath(key);
      const with_ = loaded.get(file);
      return with_ ? borrowed(file, usedClasses(key, text), with_, OWN_SHEETS) : [];
    });
    expect(problems).toEqual([]);
  });

  it.each([
    ["the same class on its own in two sheets", { "a.css": ".chip{font-size:12px}", "b.css": ".chip{font-size:11px}" }, [".chip is styled on its own by a.css and b.css"]],
    ["one sheet's class inside another's", { "a.css": ".chip{}", "b.css": ".card{} .card .chip{}" }, []],
    ["one sheet's class with another's", { "a.css": ".chip{}", "b.css": ".card{} .chip.card-on{}" }, []],
    ["a state class each sheet puts on its own", { "a.css": ".tab{} .tab.active{}", "b.css": ".row{} .row.active{}" }, []],
    ["a selector that names only others' classes", { "a.css": ".chip{} .dark{}", "b.css": ".card{} .dark .chip{}" }, ['b.css: ".dark .chip" names no class of its own']],
    ["a class only excluded or quoted", { "a.css": ".chip{}", "b.css": ".card{} .card:not(.chip){} [data-x='.chip']{}" }, []],
  ])("%s", (_what, sheets, expected) => {
    expect(sheetScopes(new Map(Object.entries(sheets))).problems).toEqual(expected);
  });

  it("finds markup that looks right only once another page's sheet is loaded", () => {
    const modules = {
      "src/main.tsx": 'import "./shell.css"; import { A } from "./a"; const B = () => import("./b"); const C = () => import("./c");',
      "src/a.tsx": 'export const A = () => <p className="shell-x" />;',
      "src/b.tsx": 'import "./b.css"; import "./shared"; export default () => <p className="b-x" />;',
      "src/c.tsx": 'import "./c.css"; import "./shared"; export default () => <p className="c-x" />;',
      "src/shared.tsx": 'export const S = () => <p className="b-x" />;',
    };
    const sheets = new Map([["src/shell.css", ".shell-x{}"], ["src/b.css", ".b-x{}"], ["src/c.css", ".c-x{}"]]);
    const loaded = sheetsLoadedWith(modules, sheets.keys(), "src/main.tsx");
    expect([...loaded.get("src/b.tsx")!].sort()).toEqual(["src/b.css", "src/shell.css"]);
    expect([...loaded.get("src/shared.tsx")!]).toEqual(["src/shell.css"]);
    const found = Object.entries(modules).flatMap(([file, text]) => borrowed(file, usedClasses(`../../${file}`, text), loaded.get(file)!, sheets));
    expect(found).toEqual(["b-x  (shared.tsx:1) is styled only by src/b.css, which src/shared.tsx does not load"]);
  });
});
