import { afterEach, describe, expect, it } from "vitest";
import {
  Channel,
  cmd,
  convertFileSrc,
  dialogMessage,
  dialogOpen,
  invoke,
  listen,
  NO_HOST_TEXT,
  onDragDrop,
  openUrl,
  shellOpen,
} from "../../src/bridge";
import { commandSchema, type ArgType } from "../../src/generated/commands";
import { installFakeHost, removeFakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

function sampleValue(type: ArgType): unknown {
  switch (type) {
    case "string":
      return "text";
    case "boolean":
      return true;
    case "integer":
      return 7;
    case "number":
      return 1.5;
    case "json":
      return { any: ["value"] };
    case "string[]":
      return ["a", "b"];
    case "bytes":
      return [1, 2, 3];
    case "channel":
      return new Channel(() => {});
  }
}

describe("command wrappers", () => {
  it("has one wrapper per declared command and no other", () => {
    expect(Object.keys(cmd).sort()).toEqual(commandSchema.map((c) => c.name).sort());
  });

  it.each(commandSchema.map((c) => [c.name, c] as const))(
    "%s sends its name and exactly its declared argument keys",
    async (name, schema) => {
      const host = installFakeHost().otherwise(null);
      const args: Record<string, unknown> = {};
      for (const a of schema.args) args[a.name] = sampleValue(a.type);
      const call = (cmd as unknown as Record<string, (a: unknown) => Promise<unknown>>)[name]!;
      await call(args);
      expect(host.calls).toHaveLength(1);
      const { cmd: sentName, args: sentArgs } = host.calls[0]!;
      expect(sentName).toBe(name);
      expect(Object.keys(sentArgs as object).sort()).toEqual(schema.args.map((a) => a.name).sort());
      // Channels cross the bridge as the host's reference text.
      const wire = JSON.parse(JSON.stringify(sentArgs)) as Record<string, unknown>;
      for (const a of schema.args) {
        if (a.type === "channel") expect(wire[a.name]).toMatch(/^__CHANNEL__:\d+$/);
      }
    },
  );
});

describe("bridge without the desktop host", () => {
  it("rejects calls with a clear text and listens to nothing", async () => {
    await expect(invoke("get_env")).rejects.toBe(NO_HOST_TEXT);
    await expect(cmd.list_tools()).rejects.toBe(NO_HOST_TEXT);
    const unlisten = await listen("kavio:anything", () => {});
    expect(() => unlisten()).not.toThrow();
    expect(JSON.stringify({ ch: new Channel() })).toBe('{"ch":"__CHANNEL__:0"}');
    expect(convertFileSrc("/tmp/a b.mp4")).toBe("asset://localhost/%2Ftmp%2Fa%20b.mp4");
  });
});

describe("bridge with the desktop host", () => {
  it("passes the framework calls with their argument names", async () => {
    const host = installFakeHost().otherwise(null).on("plugin:dialog|message", true);
    await openUrl("https://example.org");
    await shellOpen("https://example.org/x");
    await dialogOpen({ directory: true });
    expect(await dialogMessage("sure?", { title: "T", kind: "warning", buttons: "OkCancel" })).toBe(true);
    expect(host.calls).toEqual([
      { cmd: "plugin:opener|open_url", args: { url: "https://example.org" } },
      { cmd: "plugin:shell|open", args: { path: "https://example.org/x" } },
      { cmd: "plugin:dialog|open", args: { options: { directory: true } } },
      {
        cmd: "plugin:dialog|message",
        args: { message: "sure?", title: "T", kind: "warning", buttons: "OkCancel" },
      },
    ]);
  });

  it("delivers events and channel messages to the page", async () => {
    const host = installFakeHost();
    const seen: unknown[] = [];
    const unlisten = await listen<string>("kavio:progress", (e) => seen.push(e.payload));
    host.emit("kavio:progress", "line 1");
    unlisten();
    host.emit("kavio:progress", "line 2");
    expect(seen).toEqual(["line 1"]);

    const messages: unknown[] = [];
    const ch = new Channel<{ n: number }>((m) => messages.push(m));
    const id = Number(ch.toJSON().split(":")[1]);
    host.send(id, { n: 1 });
    expect(messages).toEqual([{ n: 1 }]);

    const drops: unknown[] = [];
    await onDragDrop((p) => drops.push(p));
    host.emit("kavio://drag-drop", { type: "leave" });
    expect(drops).toEqual([{ type: "leave" }]);
  });

  it("rejects with the back end's error text as written", async () => {
    installFakeHost().fail("install_local", "安装失败的原因");
    await expect(invoke("install_local")).rejects.toBe("安装失败的原因");
  });
});
