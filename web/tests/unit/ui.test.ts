import { afterEach, describe, expect, it, vi } from "vitest";
import { confirmDialog, copyText, joinClasses, openRechargePage, shortKey } from "../../src/lib/ui";
import { RECHARGE_URL } from "../../src/config";
import { commandSchema } from "../../src/generated/commands";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost | null = null;
afterEach(() => {
  removeFakeHost();
  host = null;
  vi.restoreAllMocks();
  Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
  Reflect.deleteProperty(document, "execCommand");
});

describe("shortKey and joinClasses", () => {
  it.each([
    ["", ""],
    ["sk-1234567890abc", "sk-1234567890abc"],
    ["sk-1234567890abcd", "sk-1234567…abcd"],
    ["sk-abcdefghijklmnopqrstuvwxyz", "sk-abcdefg…wxyz"],
  ])("shortKey(%j) = %j", (key, shown) => {
    expect(shortKey(key)).toBe(shown);
  });

  it("joins only the class names that are set", () => {
    expect(joinClasses("a", false, "", null, undefined, "b", 0, "c")).toBe("a b c");
    expect(joinClasses()).toBe("");
  });
});

describe("copyText", () => {
  function fakeExecCommand(result: boolean | "throw") {
    const seen: { value: string; readOnly: boolean; left: string; position: string }[] = [];
    const exec = vi.fn(() => {
      const area = document.querySelector("textarea")!;
      seen.push({
        value: area.value,
        readOnly: area.readOnly,
        left: area.style.left,
        position: area.style.position,
      });
      if (result === "throw") throw new Error("no copy");
      return result;
    });
    Object.defineProperty(document, "execCommand", { value: exec, configurable: true });
    return { exec, seen };
  }

  it("uses the clipboard interface when it works", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { exec } = fakeExecCommand(true);
    expect(await copyText("k1")).toBe(true);
    expect(writeText).toHaveBeenCalledWith("k1");
    expect(exec).not.toHaveBeenCalled();
  });

  it.each([
    ["missing", undefined],
    ["refusing", { writeText: () => Promise.reject(new Error("denied")) }],
  ])("falls back to an off-screen text area when the clipboard is %s", async (_, clipboard) => {
    Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
    const { exec, seen } = fakeExecCommand(true);
    expect(await copyText("secret-key")).toBe(true);
    expect(exec).toHaveBeenCalledWith("copy");
    expect(seen).toEqual([{ value: "secret-key", readOnly: true, left: "-9999px", position: "fixed" }]);
    expect(document.querySelector("textarea")).toBeNull();
  });

  it.each([false, "throw"] as const)("returns false when both ways fail (%s)", async (result) => {
    fakeExecCommand(result);
    expect(await copyText("x")).toBe(false);
    expect(document.querySelector("textarea")).toBeNull();
  });
});

describe("confirmDialog", () => {
  it("asks with OK and Cancel under the default title", async () => {
    host = installFakeHost().on("plugin:dialog|message", true);
    expect(await confirmDialog("删除它？")).toBe(true);
    expect(host.calls).toEqual([
      {
        cmd: "plugin:dialog|message",
        args: expect.objectContaining({ message: "删除它？", title: "Kavio", buttons: "OkCancel" }),
      },
    ]);
  });

  it("counts Cancel as no", async () => {
    installFakeHost().on("plugin:dialog|message", false);
    expect(await confirmDialog("删除它？", "确认")).toBe(false);
  });

  it("counts a box that cannot be shown as no", async () => {
    installFakeHost().fail("plugin:dialog|message", "dialog broken");
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await confirmDialog("删除它？")).toBe(false);
    expect(log).toHaveBeenCalledWith("[confirm] 确认框弹不出来，按「未确认」处理：", "dialog broken");
  });
});

describe("openRechargePage", () => {
  function hostFailing(...failing: string[]) {
    host = installFakeHost().otherwise(null);
    for (const name of failing) host.fail(name, name + " failed");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    return host;
  }
  const names = () => host!.calls.map(({ cmd, args }) => [cmd, args]);

  it.each([undefined, null, "", "   "])("opens the default top-up page for %j", async (url) => {
    hostFailing();
    await openRechargePage(url);
    expect(names()).toEqual([["plugin:opener|open_url", { url: RECHARGE_URL }]]);
  });

  it("tries the browser, then the shell, then the back end's window", async () => {
    hostFailing("plugin:opener|open_url");
    await openRechargePage(" https://pay.example/k ");
    expect(names()).toEqual([
      ["plugin:opener|open_url", { url: "https://pay.example/k" }],
      ["plugin:shell|open", { path: "https://pay.example/k" }],
    ]);

    hostFailing("plugin:opener|open_url", "plugin:shell|open");
    await openRechargePage("https://pay.example/k");
    expect(names().map(([n]) => n)).toEqual(["plugin:opener|open_url", "plugin:shell|open", "open_recharge"]);
    const [, args] = names()[2]!;
    expect(args).toEqual({ url: "https://pay.example/k" });
    const declared = commandSchema.find((c) => c.name === "open_recharge")!.args.map((a) => a.name);
    expect(Object.keys(args as object)).toEqual(declared);
  });

  it("never fails, and says so when all three ways fail", async () => {
    hostFailing("plugin:opener|open_url", "plugin:shell|open", "open_recharge");
    await expect(openRechargePage("https://pay.example/k")).resolves.toBeUndefined();
    expect(console.error).toHaveBeenCalledWith(
      "[recharge] 三条路都失败，充值页打不开：",
      "https://pay.example/k",
      "open_recharge failed",
    );
  });
});
