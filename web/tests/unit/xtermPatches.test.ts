import { describe, expect, it } from "vitest";
// The module's text as the package installs it, before any change.
import emulator from "@xterm/xterm/lib/xterm.mjs?raw";
import { applyPatches, XTERM_PATCHES, type ModulePatch } from "../../xtermPatches";

const patch: ModulePatch = { what: "a once-a-frame sync", find: "a.sync()", replace: "a.queue()" };

describe("build-time changes to the emulator", () => {
  it("replaces the one place it names", () => {
    expect(applyPatches("x;a.sync();y", [patch], "m.js")).toBe("x;a.queue();y");
  });

  it.each([
    ["is missing", "x;a.other();y", "not found"],
    ["is there twice", "a.sync();a.sync()", "found more than once"],
  ])("fails the build, naming the change, when its text %s", (_name, code, why) => {
    expect(() => applyPatches(code, [patch], "m.js")).toThrow(new RegExp(`m\\.js: the change "a once-a-frame sync".*${why}`));
  });

  it("fits the emulator version the lock file installs", () => {
    const out = applyPatches(emulator, XTERM_PATCHES, "xterm.mjs");
    for (const p of XTERM_PATCHES) {
      expect(out).not.toContain(p.find);
      expect(out).toContain(p.replace);
    }
  });
});
