// A text the page cuts to fit its box (an ellipsis at the end of a line, a
// clamp to some lines) stays whole in the page's text, so a screen reader
// reads all of it. For the eye it is told whole on hover or focus: while it
// is cut, the element that cuts it gets its whole text as its tooltip,
// unless it has a tooltip of the page's own or an element around it has one
// that holds that text.
// One listener serves every such text, so a name the user typed, a folder or
// a model id is never left cut with no way to read it, wherever it shows.

/** Set on a tooltip this module wrote, so it can be taken back once the text fits again. */
export const CUT_TITLE_MARK = "data-cut-title";

const SLACK = 1;

const oneLine = (text: string) => text.replace(/\s+/g, " ").trim();

/**
 * How an element cuts its text, if it does: at the end of its line (an
 * ellipsis, so what runs past its width is cut) or after some lines (a clamp,
 * so what runs past its height is).
 */
export function cutsText(el: Element): "line" | "lines" | null {
  const style = getComputedStyle(el);
  const clamp = style.getPropertyValue("-webkit-line-clamp");
  if (clamp !== "" && clamp !== "none") return "lines";
  return style.textOverflow === "ellipsis" ? "line" : null;
}

/** Whether an element that cuts its text (cutsText) cuts some of it now. */
export function isCut(el: Element): boolean {
  const how = cutsText(el);
  if (how === "line") return el.scrollWidth > el.clientWidth + SLACK;
  if (how === "lines") return el.scrollHeight > el.clientHeight + SLACK;
  return false;
}

/** The element that cuts the text at `el`, if it or one of its parents does. */
function cutter(el: Element): HTMLElement | null {
  for (let e: Element | null = el; e && e !== document.body; e = e.parentElement) {
    if (e instanceof HTMLElement && cutsText(e)) return e;
  }
  return null;
}

/** Gives the text cut at `target` its whole text as a tooltip while it is cut, and takes it back once it fits. */
export function tellCutText(target: EventTarget | null): void {
  if (!(target instanceof Element)) return;
  const box = cutter(target);
  if (!box) return;
  const cut = isCut(box);
  const text = oneLine(box.textContent ?? "");
  if (box.hasAttribute(CUT_TITLE_MARK)) {
    if (cut && text !== "") box.title = text;
    else {
      box.removeAttribute("title");
      box.removeAttribute(CUT_TITLE_MARK);
    }
    return;
  }
  // A tooltip the page set on the element itself is the page's to word.
  if (!cut || text === "" || box.hasAttribute("title")) return;
  const told = oneLine(box.closest("[title]")?.getAttribute("title") ?? "").includes(text);
  if (told) return;
  box.title = text;
  box.setAttribute(CUT_TITLE_MARK, "");
}

/** Listens for the pointer or the focus reaching a text; returns what stops it. */
export function installCutTextTitles(doc: Document = document): () => void {
  const on = (e: Event) => tellCutText(e.target);
  doc.addEventListener("mouseover", on, true);
  doc.addEventListener("focusin", on, true);
  return () => {
    doc.removeEventListener("mouseover", on, true);
    doc.removeEventListener("focusin", on, true);
  };
}
