import { afterEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nProvider } from "../../src/i18n";
import { WorkbenchProvider, useWorkbench } from "../../src/workspace/WorkbenchProvider";
import { WorkspaceSidebar, readSidebarWidth, SIDEBAR_WIDTH_KEY } from "../../src/workspace/WorkspaceSidebar";
import {
  INITIAL_STATE,
  folderName,
  groupTasks,
  historyCount,
  moveGroup,
  moveSession,
  newTaskId,
  normaliseTask,
  pathHash,
  projectKey,
  reducer,
  type Task,
} from "../../src/workspace/model";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

function task(id: string, dir: string, fields: Partial<Task> = {}): Task {
  return { id, name: "", dir, status: "idle", source: "manual", assignee: null, external_ref: null, kind: "task", project: projectKey(dir), ...fields };
}

describe("projects and ids", () => {
  it.each([
    ["/Work/App/", "/work/app"],
    ["C:\\Work\\App\\\\", "c:\\work\\app"],
    ["", ""],
  ])("the project of %j is %j", (dir, key) => expect(projectKey(dir)).toBe(key));

  it("names a folder by its last component", () => {
    expect(folderName("/home/u/site/")).toBe("site");
    expect(folderName("C:\\x\\y")).toBe("y");
    expect(folderName("/")).toBe("/");
  });

  it("hashes the project key as a signed 32-bit sum written unsigned in base 36", () => {
    // h = h*31 + c over "ab": 97*31 + 98 = 3105
    expect(pathHash("/AB".slice(1))).toBe("t" + (3105).toString(36));
    // folders of one project hash alike
    expect(pathHash("/Work/App/")).toBe(pathHash("/work/app"));
    // a long path wraps around 32 bits and is still unsigned
    expect(pathHash("/a/very/long/path/that/overflows/the/hash/many/times")).toMatch(/^t[0-9a-z]+$/);
  });

  it("a record without kind or project is a conversation in the project of its folder", () => {
    const t = normaliseTask({ id: "x", name: "n", dir: "/W/", status: "idle", source: "manual", assignee: null, external_ref: null });
    expect(t.kind).toBe("task");
    expect(t.project).toBe("/w");
  });

  it("a new conversation after a restart gets an id not yet in the list", () => {
    const dir = "/w";
    const stored = [task(`sess-${pathHash(dir)}-1`, dir), task(`sess-${pathHash(dir)}-2`, dir)];
    const counter = { n: 0 };
    expect(newTaskId(dir, counter, stored)).toBe(`sess-${pathHash(dir)}-3`);
  });
});

describe("the workbench state", () => {
  const loaded = reducer(INITIAL_STATE, { type: "load", tasks: [task("a", "/x"), task("b", "/y"), task("c", "/x")] });

  it("loads with the first session active and a default panel for each", () => {
    expect(loaded.activeId).toBe("a");
    expect(loaded.panels.b).toEqual({ rightKind: "files", rightOpen: false, rightRatio: 0.5 });
  });

  it("removing the active session activates the first remaining; removing the last leaves none", () => {
    const s = reducer(loaded, { type: "remove", id: "a" });
    expect(s.activeId).toBe("b");
    const none = reducer(s, { type: "removeMany", ids: ["b", "c"] });
    expect(none.activeId).toBeNull();
    expect(none.panels).toEqual({});
  });

  it("reorders with a partial list, keeping unnamed sessions after the named ones", () => {
    const s = reducer(loaded, { type: "reorder", ids: ["c", "nope"] });
    expect(s.tasks.map((t) => t.id)).toEqual(["c", "a", "b"]);
  });

  it("upserts a new record first and active; status changes only on a real change", () => {
    const s = reducer(loaded, { type: "upsert", task: task("d", "/z") });
    expect(s.tasks[0]?.id).toBe("d");
    expect(s.activeId).toBe("d");
    expect(reducer(s, { type: "status", id: "d", status: "idle" })).toBe(s);
  });

  it("clamps the chat share of the width", () => {
    expect(reducer(loaded, { type: "setRatio", id: "a", ratio: 0.1 }).panels.a?.rightRatio).toBe(0.35);
    expect(reducer(loaded, { type: "setRatio", id: "a", ratio: 2 }).panels.a?.rightRatio).toBe(0.85);
  });

  it("groups folders that differ only in case or a trailing separator as one project", () => {
    const groups = groupTasks([task("a", "/Work/App"), task("b", "/work/app/"), task("c", "")].map((t) => ({ ...t, project: undefined })));
    expect(groups.map((g) => [g.key, g.tasks.map((t) => t.id)])).toEqual([
      ["/work/app", ["a", "b"]],
      ["", ["c"]],
    ]);
    expect(groups[1]?.label).toBe("未绑定文件夹");
  });

  it("drags groups and sessions to new places", () => {
    const groups = groupTasks([task("a", "/x"), task("b", "/y"), task("c", "/x"), task("d", "/z")]);
    expect(moveGroup(groups, "/z", "/x")).toEqual(["d", "a", "c", "b"]);
    expect(moveGroup(groups, "/x", "/x")).toBeNull();
    expect(moveSession(groups, "c", "a")).toEqual(["c", "a", "b", "d"]);
  });
});

describe("history a session owns", () => {
  it("counts array records under both prefixes and suffixed keys; unreadable values count 0", () => {
    localStorage.setItem("kavio.chat.s1", JSON.stringify([1, 2]));
    localStorage.setItem("kavio.chatpanel.s1-claude", JSON.stringify([1, 2, 3]));
    localStorage.setItem("kavio.chatpanel.s1x", JSON.stringify([1]));
    localStorage.setItem("kavio.chat.s1-bad", "{not json");
    expect(historyCount("s1")).toBe(5);
  });

  it.each([
    ["179", 230],
    ["461", 230],
    ["300", 300],
    ["2x", 230],
  ])("a stored sidebar width of %s gives %i", (stored, width) => {
    localStorage.setItem(SIDEBAR_WIDTH_KEY, stored);
    expect(readSidebarWidth()).toBe(width);
  });
});

function Probe({ onReady }: { onReady: (wb: ReturnType<typeof useWorkbench>) => void }) {
  onReady(useWorkbench());
  return null;
}

function renderSidebar(host: FakeHost) {
  let wb: ReturnType<typeof useWorkbench> | null = null;
  render(
    <I18nProvider>
      <WorkbenchProvider>
        <Probe onReady={(w) => (wb = w)} />
        <WorkspaceSidebar view="chat" />
      </WorkbenchProvider>
    </I18nProvider>,
  );
  return { host, wb: () => wb! };
}

describe("the session sidebar", () => {
  it("closes a session without history without asking, and asks before closing one with history", async () => {
    const host = installFakeHost()
      .on("list_tasks", [task("quiet", "/p", { name: "安静" }), task("busy", "/p", { name: "聊过" })])
      .on("remove_task", null)
      .on("plugin:dialog|message", false);
    localStorage.setItem("kavio.chat.busy", JSON.stringify([{ type: "text" }, { type: "text" }]));
    renderSidebar(host);
    await screen.findByText("聊过");
    const close = (name: string) =>
      fireEvent.click(screen.getByText(name).parentElement!.querySelector("button[title^='关闭会话']")!);

    close("安静");
    await waitFor(() => expect(host.callsOf("remove_task")).toEqual([{ cmd: "remove_task", args: { id: "quiet" } }]));
    expect(host.callsOf("plugin:dialog|message")).toHaveLength(0);

    close("聊过");
    await waitFor(() => expect(host.callsOf("plugin:dialog|message")).toHaveLength(1));
    expect(String(host.callsOf("plugin:dialog|message")[0]?.args.message)).toContain("它有 2 条对话记录");
    // refused: the session and its history stay
    expect(screen.getByText("聊过")).toBeTruthy();
    expect(localStorage.getItem("kavio.chat.busy")).not.toBeNull();
    expect(host.callsOf("remove_task")).toHaveLength(1);
  });

  it("closing a project always asks, and on yes drops every history key", async () => {
    const host = installFakeHost()
      .on("list_tasks", [task("a", "/p"), task("b", "/p")])
      .on("remove_task", null)
      .on("plugin:dialog|message", true);
    localStorage.setItem("kavio.chatpanel.a-codex", "[1]");
    renderSidebar(host);
    fireEvent.click(await screen.findByTitle("关闭整个项目下的会话（会先问你，不动磁盘文件夹）"));
    await waitFor(() => expect(host.callsOf("remove_task").map((c) => c.args.id)).toEqual(["a", "b"]));
    expect(String(host.callsOf("plugin:dialog|message")[0]?.args.message)).toContain("关闭这个项目下的 2 个会话？其中共有 1 条");
    expect(localStorage.getItem("kavio.chatpanel.a-codex")).toBeNull();
  });

  it("adds a project once when reusing, keeps the local record when saving fails, and renames", async () => {
    const host = installFakeHost().on("list_tasks", []).fail("upsert_task", "boom");
    const { wb } = renderSidebar(host);
    await waitFor(() => expect(wb().state.loaded).toBe(true));
    await act(() => wb().addTask("/home/u/site", "manual", true));
    await act(() => wb().addTask("/HOME/u/site/", "manual", true));
    expect(wb().state.tasks.map((t) => t.name)).toEqual(["site"]);
    expect(host.callsOf("upsert_task")).toHaveLength(1);
    const id = wb().state.tasks[0]!.id;
    act(() => wb().renameTask(id, "  新名字 "));
    expect(wb().state.tasks[0]?.name).toBe("新名字");
    act(() => wb().renameTask(id, "   "));
    expect(wb().state.tasks[0]?.name).toBe("新名字");
  });
});
