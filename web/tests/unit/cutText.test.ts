// A text the page cuts is told whole on hover: the element that cuts it gets
// its whole text as its tooltip while it is cut, and only then. The test
// document has no layout, so each case gives the sizes the browser would.
import { afterEach, describe, expect, it } from "vitest";
import { CUT_TITLE_MARK, installCutTextTitles } from "../../src/lib/cutText";

/** An element with this style and these sizes inside `around`, holding `text`. */
function place(style: string, text: string, sizes: { scroll: [number, number]; client: [number, number] }, around = document.body) {
  const el = document.createElement("span");
  el.setAttribute("style", style);
  el.textContent = text;
  const inner = document.createElement("b");
  inner.textContent = "";
  el.appendChild(inner);
  Object.defineProperty(el, "scrollWidth", { configurable: true, get: () => sizes.scroll[0] });
  Object.defineProperty(el, "scrollHeight", { configurable: true, get: () => sizes.scroll[1] });
  Object.defineProperty(el, "clientWidth", { configurable: true, get: () => sizes.client[0] });
  Object.defineProperty(el, "clientHeight", { configurable: true, get: () => sizes.client[1] });
  around.appendChild(el);
  return { el, inner };
}

const ELLIPSIS = "overflow:hidden;white-space:nowrap;text-overflow:ellipsis";
const CLAMP = "display:-webkit-box;-webkit-line-clamp:3;-webkit-box-orient:vertical;overflow:hidden";
const NAME = "我的备用中转线路（香港节点二号，晚上用）";

let stop = () => {};
afterEach(() => {
  stop();
  document.body.replaceChildren();
});

describe("a cut text on hover", () => {
  it.each([
    ["an ellipsis that cuts the line", ELLIPSIS, { scroll: [300, 20], client: [120, 20] }, NAME],
    ["a clamp that cuts lines", CLAMP, { scroll: [200, 90], client: [200, 54] }, NAME],
    ["an ellipsis that has room", ELLIPSIS, { scroll: [120, 20], client: [120, 20] }, null],
    ["a clamp whose lines all show", CLAMP, { scroll: [200, 54], client: [200, 54] }, null],
    ["a clamp only a pixel too tall", CLAMP, { scroll: [200, 55], client: [200, 54] }, null],
    ["text cut off without an ellipsis (scrolled, not cut by design)", "overflow:hidden;white-space:nowrap", { scroll: [300, 20], client: [120, 20] }, null],
  ] as const)("%s", (_what, style, sizes, title) => {
    stop = installCutTextTitles();
    const { el, inner } = place(style, `  ${NAME}\n`, { scroll: [...sizes.scroll], client: [...sizes.client] });
    // The pointer reaches a part inside the element that cuts.
    inner.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    expect(el.getAttribute("title")).toBe(title);
  });

  it("leaves a tooltip around it that already holds the whole text, and one the page set on it", () => {
    stop = installCutTextTitles();
    const row = document.createElement("div");
    row.title = `${NAME} · relay-model`;
    document.body.appendChild(row);
    const told = place(ELLIPSIS, NAME, { scroll: [300, 20], client: [120, 20] }, row);
    told.el.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    expect(told.el.hasAttribute("title")).toBe(false);

    const own = place(ELLIPSIS, NAME, { scroll: [300, 20], client: [120, 20] });
    own.el.title = "another tooltip";
    own.el.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    expect(own.el.title).toBe("another tooltip");
    expect(own.el.hasAttribute(CUT_TITLE_MARK)).toBe(false);
  });

  it("follows the text as it is cut, changes and fits again; focus tells it too", () => {
    stop = installCutTextTitles();
    const sizes = { scroll: [300, 20] as [number, number], client: [120, 20] as [number, number] };
    const { el } = place(ELLIPSIS, NAME, sizes);
    el.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
    expect(el.title).toBe(NAME);
    el.firstChild!.textContent = "另一个很长的名字，还是放不下";
    el.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    expect(el.title).toBe("另一个很长的名字，还是放不下");
    sizes.client = [400, 20];
    el.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    expect(el.hasAttribute("title")).toBe(false);
    expect(el.hasAttribute(CUT_TITLE_MARK)).toBe(false);
  });

  it("stops listening when told to", () => {
    installCutTextTitles()();
    const { el } = place(ELLIPSIS, NAME, { scroll: [300, 20], client: [120, 20] });
    el.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    expect(el.hasAttribute("title")).toBe(false);
  });
});
