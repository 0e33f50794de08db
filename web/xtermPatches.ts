// Small changes to the terminal emulator's built module (@xterm/xterm's
// lib/xterm.mjs), applied while the front end is built.
//
// Why: while a program floods a terminal (`yes`, a big `cat`), hundreds of
// thousands of lines scroll by a second, and for every one of them the
// emulator made short-lived objects: it synchronised its scroll bar (new
// scroll-state objects and events in the scroll bar's element), fired a new
// event object, asked for the selection's and the scroll bar's frame (a new
// scope object per call even when the frame was already queued) and gave the
// recycled buffer line two new attribute tables. That was more garbage than
// the web engine's collector cleaned up in time: the page's memory grew by
// over 200 MB during a minute of `yes`. Each change below keeps what the
// emulator does and drops the per-line garbage; the scroll bar, which only
// shows once a frame, is synchronised once a frame, as the emulator already
// does after a resize or a buffer switch.
//
// Each change names the exact text it replaces in the minified module. A text
// that is not found exactly once (a new emulator version) fails the build with
// a message that says which change to look at, so no change is ever dropped
// without notice.
import type { Plugin } from "vite";

export interface ModulePatch {
  /** What the change does, for the error message. */
  what: string;
  find: string;
  replace: string;
}

export const XTERM_MODULE = /[\\/]node_modules[\\/]@xterm[\\/]xterm[\\/]lib[\\/]xterm\.mjs$/;

export const XTERM_PATCHES: ModulePatch[] = [
  {
    what: "the viewport synchronises its scroll bar once a frame, not on every scrolled line",
    find: "this._register(this._bufferService.onScroll(()=>this._sync()))",
    // `_sync()` with no argument takes the buffer's position at the time it
    // runs, as the per-line call did; the queued sync beside it passes the
    // position the user last scrolled to and would pin the scroll bar there.
    replace:
      "this._register(this._bufferService.onScroll(()=>{this._kavioScrollSyncQueued||(this._kavioScrollSyncQueued=!0," +
      "this._renderService.addRefreshCallback(()=>{this._kavioScrollSyncQueued=!1,this._sync()}))}))",
  },
  {
    what: "a scrolled line reports its position in one reused event object",
    find: "this._onScroll.fire({position:this._bufferService.buffer.ydisp})",
    // Its listeners read the position at once and keep nothing.
    replace:
      "(this._kavioScrollEvent??={position:0}).position=this._bufferService.buffer.ydisp," +
      "this._onScroll.fire(this._kavioScrollEvent)",
  },
  {
    what: "a scrolled line asks for the selection's and the scroll bar's frame only when none is queued",
    find: "(()=>{this._selectionService.refresh(),this._viewport?.queueSync()})",
    // Both calls do nothing while their frame is queued, but each call still
    // cost the engine a new scope object (the methods hold closures), once
    // for every line of a flood.
    replace:
      "(()=>{this._selectionService._refreshAnimationFrame||this._selectionService.refresh()," +
      "this._viewport&&this._viewport._queuedAnimationFrame===void 0&&this._viewport.queueSync()})",
  },
  {
    what: "a recycled buffer line keeps its own empty attribute tables instead of making two new ones",
    find:
      "this.length=t.length,this._combined={};for(let e in t._combined)this._combined[e]=t._combined[e];" +
      "this._extendedAttrs={};for(let e in t._extendedAttrs)this._extendedAttrs[e]=t._extendedAttrs[e];",
    // A line's tables are its own (never shared), so an empty one can stay
    // when the line copied from has an empty one too.
    replace:
      "this.length=t.length;{let n=!1;for(let e in this._combined){n=!0;break}for(let e in t._combined){n=!0;break}" +
      "if(n){this._combined={};for(let e in t._combined)this._combined[e]=t._combined[e]}" +
      "n=!1;for(let e in this._extendedAttrs){n=!0;break}for(let e in t._extendedAttrs){n=!0;break}" +
      "if(n){this._extendedAttrs={};for(let e in t._extendedAttrs)this._extendedAttrs[e]=t._extendedAttrs[e]}}",
  },
];

/** Applies every patch to `code`, or says which one did not fit. */
export function applyPatches(code: string, patches: ModulePatch[], file: string): string {
  let out = code;
  for (const p of patches) {
    const at = out.indexOf(p.find);
    const again = at < 0 ? -1 : out.indexOf(p.find, at + p.find.length);
    if (at < 0 || again >= 0) {
      const found = at < 0 ? "not found" : "found more than once";
      throw new Error(
        `${file}: the change "${p.what}" no longer fits this version of the emulator: its text is ${found}:\n  ${p.find}\n` +
          "Look at the emulator's sources for the new form of that statement and update web/xtermPatches.ts.",
      );
    }
    out = out.slice(0, at) + p.replace + out.slice(at + p.find.length);
  }
  return out;
}

/**
 * The build step: patches the emulator's module, and fails the build when the
 * bundle takes the emulator from any other file (a changed package layout would
 * otherwise skip the changes without a word).
 */
export function xtermPatches(patches: ModulePatch[] = XTERM_PATCHES): Plugin {
  let patched = false;
  return {
    name: "kavio-xterm-patches",
    enforce: "pre",
    transform(code, id) {
      const [file, query = ""] = id.split("?");
      // The module itself, not its text imported as a string.
      if (!XTERM_MODULE.test(file!) || /(^|&)(raw|url|inline)\b/.test(query)) return null;
      patched = true;
      return { code: applyPatches(code, patches, file!), map: null };
    },
    buildEnd(error) {
      if (error) return;
      const core = [...this.getModuleIds()].filter((id) => /[\\/]node_modules[\\/]@xterm[\\/]xterm[\\/]/.test(id) && !/\.css($|\?)/.test(id));
      if (core.length > 0 && !patched) {
        this.error(`the emulator came from ${core.join(", ")}, not from lib/xterm.mjs: its changes were not applied (see web/xtermPatches.ts)`);
      }
    },
  };
}
