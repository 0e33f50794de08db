import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  installErrorReports,
  reportOnce,
  reportRejection,
  resetReportsForTest,
} from "../../src/boot/reports";
import { commandSchema } from "../../src/generated/commands";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;
beforeEach(() => {
  resetReportsForTest();
  host = installFakeHost().on("report_bug", null);
});
afterEach(() => removeFakeHost());

function reports() {
  return host.callsOf("report_bug").map(({ args }) => args as Record<string, string>);
}

describe("reportOnce", () => {
  it("cuts the summary to 150 and the detail to 4000 characters, with the declared argument names", () => {
    reportOnce("ui_error", "s".repeat(300), "d".repeat(5000));
    const [sent] = reports();
    expect(sent!.summary).toHaveLength(150);
    expect(sent!.detail).toHaveLength(4000);
    const declared = commandSchema.find((c) => c.name === "report_bug")!.args.map((a) => a.name);
    expect(Object.keys(sent!).sort()).toEqual([...declared].sort());
  });

  it("suppresses repeats by the first 200 characters of kind and summary", () => {
    const head = "x".repeat(200 - "ui_error:".length);
    reportOnce("ui_error", head + "A", "one");
    reportOnce("ui_error", head + "B", "two");
    expect(reports()).toHaveLength(1);
    reportOnce("ui_rejection", head + "A", "other kind");
    expect(reports()).toHaveLength(2);
  });

  it("ignores a failing report call", async () => {
    host.fail("report_bug", "offline");
    expect(() => reportOnce("ui_error", "boom", "d")).not.toThrow();
    await Promise.resolve();
    expect(reports()).toHaveLength(1);
  });
});

describe("window listeners", () => {
  it("report an uncaught error once per page life, and a different one again", () => {
    installErrorReports();
    installErrorReports();
    const err = new Error("bad thing");
    const fire = (message: string, error?: Error) =>
      window.dispatchEvent(new ErrorEvent("error", { message, error }));
    fire("Uncaught Error: bad thing", err);
    fire("Uncaught Error: bad thing", err);
    expect(reports()).toHaveLength(1);
    expect(reports()[0]!.kind).toBe("ui_error");
    expect(reports()[0]!.summary).toBe("未捕获错误: Uncaught Error: bad thing");
    expect(reports()[0]!.detail).toBe("UA=" + navigator.userAgent + "\n" + err.stack);
    fire("Uncaught TypeError: other");
    expect(reports()).toHaveLength(2);
    expect(reports()[1]!.detail).toBe("UA=" + navigator.userAgent + "\nUncaught TypeError: other");
  });

  it("report an unhandled rejection by its reason", () => {
    reportRejection({ reason: new Error("lost") } as PromiseRejectionEvent);
    reportRejection({ reason: "plain text reason" } as PromiseRejectionEvent);
    expect(reports().map((r) => r.summary)).toEqual(["未处理的 Promise: lost", "未处理的 Promise: plain text reason"]);
    expect(reports()[1]!.detail).toBe("UA=" + navigator.userAgent + "\nplain text reason");
  });
});
