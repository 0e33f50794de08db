import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import Backup from "../../src/pages/Backup";
import { formatSize, formatTime, type SnapshotEntry } from "../../src/pages/backup/model";
import { I18nProvider } from "../../src/i18n";
import { deferred, installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

afterEach(() => {
  removeFakeHost();
});

const CREATED = new Date(2025, 0, 31, 8, 5).getTime();

function snapshot(fields: Partial<SnapshotEntry> = {}): SnapshotEntry {
  return {
    dir: "/media/usb/Kavio-Sync/office/snapshots/1.json",
    machine: "office",
    created_at: CREATED,
    app_version: "0.9.90",
    items: [{ label: "ClawX 对话与设置" }, { label: "OpenClaw 龙虾工作区" }],
    total_bytes: 1536,
    is_this_machine: false,
    ...fields,
  };
}

function renderPage() {
  const onToast = vi.fn();
  render(
    <I18nProvider>
      <Backup viewId="backup" onToast={onToast} />
    </I18nProvider>,
  );
  return { onToast };
}

describe("backup formats", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [10 * 1024, "10 KB"],
    [5.25 * 1024 * 1024, "5.3 MB"],
    [3 * 1024 ** 4, "3072 GB"],
  ])("size %d → %s", (n, text) => {
    expect(formatSize(n)).toBe(text);
  });

  it("times are local and zero-padded, empty when absent", () => {
    expect(formatTime(CREATED)).toBe("2025-01-31 08:05");
    expect(formatTime(null)).toBe("");
  });
});

describe("Backup page", () => {
  it("lists the default root's snapshots with time, size, labels and version", async () => {
    host
      .on("backup_default_root", "/home/u")
      .on("list_backups", [
        snapshot({ is_this_machine: true }),
        snapshot({ dir: "/b", machine: "home-pc", app_version: null, items: [], total_bytes: 0 }),
      ]);
    renderPage();
    await waitFor(() => expect(screen.getAllByTestId("bk-snapshot")).toHaveLength(2));
    expect(screen.getByTestId("bk-root").textContent).toBe("/home/u");
    expect(host.callsOf("list_backups")[0]!.args).toEqual({ root: "/home/u" });
    const lines = screen.getAllByTestId("bk-line").map((l) => l.textContent);
    expect(lines).toEqual([
      "2025-01-31 08:05 · 1.5 KB · ClawX 对话与设置、OpenClaw 龙虾工作区 · v0.9.90",
      "2025-01-31 08:05 · 0 B · （空）",
    ]);
    expect(screen.getByText("本机")).toBeTruthy();
    expect(screen.getByText("（2）")).toBeTruthy();
  });

  it("backs up with progress, reports the present items, and reloads the list; nothing present and failures are messages", async () => {
    const run = deferred<unknown>();
    let listed = 0;
    host
      .on("backup_default_root", "/media/usb")
      .on("list_backups", () => (listed++ === 0 ? [] : [snapshot()]))
      .on("backup_now", () => run.promise);
    const { onToast } = renderPage();
    // The empty list shows before the default root is known; the button is
    // wired (enabled) only once it is.
    await screen.findByTestId("bk-empty");
    const button = document.querySelector('[data-action-id="runtime.backup.create"]') as HTMLButtonElement;
    await waitFor(() => expect(button.disabled).toBe(false));
    await act(async () => fireEvent.click(button));
    expect(host.callsOf("backup_now")[0]!.args).toEqual({ destRoot: "/media/usb" });
    expect(screen.getByTestId("bk-progress").textContent).toBe("准备备份…");
    expect(button.disabled).toBe(true);
    act(() => host.emit("kavio:backup_progress", "已存 3/10 个文件"));
    expect(screen.getByTestId("bk-progress").textContent).toBe("已存 3/10 个文件");
    await act(async () =>
      run.resolve({
        items: [
          { label: "ClawX 对话与设置", present: true },
          { label: "OpenClaw 龙虾工作区", present: true },
          { label: "Codex CLI", present: false },
        ],
        total_bytes: 2048,
      }),
    );
    expect(onToast).toHaveBeenCalledWith("已备份 ClawX 对话与设置、OpenClaw 龙虾工作区（2.0 KB）到 U 盘");
    await waitFor(() => expect(screen.getAllByTestId("bk-snapshot")).toHaveLength(1));
    expect(screen.queryByTestId("bk-progress")).toBeNull();

    host.on("backup_now", { items: [{ label: "ClawX 对话与设置", present: false }], total_bytes: 0 });
    await act(async () => fireEvent.click(button));
    expect(onToast).toHaveBeenLastCalledWith("本机暂无 ClawX / 龙虾数据可备份");
    host.fail("backup_now", "U 盘满了");
    await act(async () => fireEvent.click(button));
    expect(onToast).toHaveBeenLastCalledWith("备份失败：U 盘满了");
  });

  it("restores only after the five-line confirmation and does not reload the list", async () => {
    let answer = false;
    host
      .on("backup_default_root", "/media/usb")
      .on("list_backups", [snapshot()])
      .on("plugin:dialog|message", () => answer)
      .on("restore_backup", { items: [{ present: true }, { present: true }, { present: false }], pre_backup_dir: "/x" });
    const { onToast } = renderPage();
    const restore = (await screen.findByRole("button", { name: "还原到本机" })) as HTMLButtonElement;
    await act(async () => fireEvent.click(restore));
    expect(host.callsOf("plugin:dialog|message")[0]!.args.message).toBe(
      [
        "从「office」2025-01-31 08:05 的快照还原到本机？",
        "· 会先关闭 ClawX",
        "· 本机当前的 ClawX 对话/设置会被这份快照整份替换",
        "· 替换前会自动把本机当前状态也备份一份（可回滚），旧数据另存为 .kavio-bak",
        "确定继续吗？",
      ].join("\n"),
    );
    expect(host.callsOf("restore_backup")).toHaveLength(0);

    answer = true;
    await act(async () => fireEvent.click(restore));
    expect(host.callsOf("restore_backup")[0]!.args).toEqual({ backupDir: snapshot().dir });
    expect(onToast).toHaveBeenCalledWith("已还原 2 项。请重新打开 ClawX 查看（本机原状态已自动备份）");
    expect(host.callsOf("list_backups")).toHaveLength(1);

    host.on("restore_backup", { items: [], pre_backup_dir: null });
    await act(async () => fireEvent.click(restore));
    expect(onToast).toHaveBeenLastCalledWith("这份快照里没有可还原的数据");
    host.fail("restore_backup", "快照不完整");
    await act(async () => fireEvent.click(restore));
    expect(onToast).toHaveBeenLastCalledWith("还原失败：快照不完整");
  });

  it("marks an incomplete snapshot with what it lacks and says so in the confirmation and the messages", async () => {
    host
      .on("backup_default_root", "/media/usb")
      .on("list_backups", [
        snapshot({
          lacking: [
            { label: "ClawX 对话与设置", files: 19, error: "No space left on device" },
            { label: "OpenClaw 龙虾工作区", files: 1 },
          ],
        }),
        snapshot({ dir: "/complete" }),
      ])
      .on("plugin:dialog|message", true)
      .on("backup_now", {
        items: [{ label: "ClawX 对话与设置", present: true }],
        total_bytes: 2048,
        lacking: [
          { label: "ClawX 对话与设置", files: 19, error: "文件无法读取：Permission denied" },
          { label: "Claude Code CLI", files: 0, error: "文件夹无法读取：Permission denied" },
        ],
        interrupted_restore: { dir: "/x.json", items: ["Codex CLI", "OpenClaw 龙虾工作区"] },
      })
      .on("restore_backup", { items: [{ present: true }], pre_backup_dir: null, kept_live_files: 19 });
    const { onToast } = renderPage();
    await waitFor(() => expect(screen.getAllByTestId("bk-snapshot")).toHaveLength(2));
    const badges = screen.getAllByTestId("bk-incomplete");
    expect(badges).toHaveLength(1);
    expect(badges[0]!.textContent).toBe("不完整：缺 20 个文件");
    expect(badges[0]!.getAttribute("title")).toBe(
      "ClawX 对话与设置：缺 19 个文件（No space left on device）\nOpenClaw 龙虾工作区：缺 1 个文件",
    );

    const button = document.querySelector('[data-action-id="runtime.backup.create"]') as HTMLButtonElement;
    await act(async () => fireEvent.click(button));
    expect(onToast).toHaveBeenLastCalledWith(
      "上次的还原在替换途中中断，已整份撤销：Codex CLI、OpenClaw 龙虾工作区 都已恢复到那次还原之前的状态。" +
        "已备份 ClawX 对话与设置（2.0 KB）到 U 盘。" +
        "但快照不完整，没有收入：ClawX 对话与设置 的 19 项（文件无法读取：Permission denied）；" +
        "Claude Code CLI（文件夹无法读取：Permission denied）；还原时这些保留本机现有的版本。",
    );

    const [incomplete] = screen.getAllByRole("button", { name: "还原到本机" });
    await act(async () => fireEvent.click(incomplete!));
    expect(host.callsOf("plugin:dialog|message")[0]!.args.message).toContain(
      "\n· 这份快照不完整：它缺少的 20 个文件保留本机现有的版本\n",
    );
    expect(onToast).toHaveBeenLastCalledWith(
      "已还原 1 项。请重新打开 ClawX 查看。快照缺少的 19 个文件保留了本机现有的版本。",
    );
  });

  it("marks a snapshot that lacks a source it could not read at all, and names the entries on hover", async () => {
    host
      .on("backup_default_root", "/media/usb")
      .on("list_backups", [
        snapshot({
          lacking: [
            { label: "Claude Code CLI", files: 0, error: "文件夹无法读取：Permission denied" },
            { label: "Codex CLI", files: 2, error: "是命名管道（FIFO），不是普通文件", entries: ["pipe", "sessions/sock"] },
          ],
        }),
      ])
      .on("plugin:dialog|message", false);
    renderPage();
    await waitFor(() => expect(screen.getAllByTestId("bk-snapshot")).toHaveLength(1));
    const badge = screen.getByTestId("bk-incomplete");
    expect(badge.textContent).toBe("不完整：缺 2 个文件");
    expect(badge.getAttribute("title")).toBe(
      "Claude Code CLI：整个没有收入（文件夹无法读取：Permission denied）\n" +
        "Codex CLI：缺 2 个文件（是命名管道（FIFO），不是普通文件）\n  pipe\n  sessions/sock",
    );
  });

  it("marks a snapshot whose only lack is a whole source, and asks about it before a restore", async () => {
    host
      .on("backup_default_root", "/media/usb")
      .on("list_backups", [snapshot({ lacking: [{ label: "Claude Code CLI", files: 0, error: "文件夹无法读取：Permission denied" }] })])
      .on("plugin:dialog|message", false);
    renderPage();
    await waitFor(() => expect(screen.getAllByTestId("bk-snapshot")).toHaveLength(1));
    expect(screen.getByTestId("bk-incomplete").textContent).toBe("不完整");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "还原到本机" })));
    expect(host.callsOf("plugin:dialog|message")[0]!.args.message).toContain(
      "\n· 这份快照不完整：它缺少的部分保留本机现有的版本\n",
    );
  });

  it("says a killed restore was undone as a whole only when it was, and names where the rest is", async () => {
    const undone = {
      dir: "/x.json",
      items: ["Claude Code CLI", "Codex CLI", "OpenClaw 龙虾工作区"],
      whole: false,
      details: [
        { label: "Claude Code CLI", kept_since: 2, gave_way: "/h/.claude.kavio-undo-1", gave_way_files: 1, unverified: 1, left_aside: null },
        { label: "Codex CLI", kept_since: 0, gave_way: null, gave_way_files: 0, left_aside: "/h/.codex.kavio-bak-1" },
        { label: "OpenClaw 龙虾工作区", kept_since: 0, gave_way: null, gave_way_files: 0, left_aside: null },
      ],
      refused_record: null,
      refused_targets: [],
    };
    host
      .on("backup_default_root", "/media/usb")
      .on("list_backups", [])
      .on("backup_now", { items: [], total_bytes: 0, interrupted_restore: undone });
    const { onToast } = renderPage();
    const button = document.querySelector('[data-action-id="runtime.backup.create"]') as HTMLButtonElement;
    await waitFor(() => expect(button.disabled).toBe(false));
    await act(async () => fireEvent.click(button));
    const told = onToast.mock.lastCall![0] as string;
    expect(told).not.toContain("整份撤销");
    expect(told).toBe(
      "上次的还原在替换途中中断，已撤销：" +
        "「Claude Code CLI」已恢复到那次还原之前的状态，之后新建或改动的 2 个文件留在原处，1 个同名文件的另一个版本放在 /h/.claude.kavio-undo-1；" +
        "「Codex CLI」那次还原之前的数据还在 /h/.codex.kavio-bak-1，没能放回原处；" +
        "「OpenClaw 龙虾工作区」已恢复到那次还原之前的状态。" +
        "「Claude Code CLI」里有 1 个文件无法确认是那次还原写入的，已保留没有删除，请自行检查。本机暂无 ClawX / 龙虾数据可备份。",
    );

    host.on("backup_now", {
      items: [],
      total_bytes: 0,
      interrupted_restore: {
        dir: "/x.json",
        items: [],
        whole: false,
        details: [],
        refused_record: "/h/.kavio/restore-swaps.json.refused",
        refused_targets: ["/h/Documents"],
      },
    });
    await act(async () => fireEvent.click(button));
    expect(onToast).toHaveBeenLastCalledWith(
      "还原记录指向的 /h/Documents 不是还原会动的文件夹，没有照它改动任何文件夹；这份记录已另存为 /h/.kavio/restore-swaps.json.refused。" +
        "本机暂无 ClawX / 龙虾数据可备份。",
    );

    // A record that could not be kept is told as deleted; the data moved
    // aside that the refusal leaves is named.
    host.on("backup_now", {
      items: [],
      total_bytes: 0,
      interrupted_restore: {
        dir: "",
        items: [],
        whole: false,
        details: [],
        refused_record: "/h/.kavio/restore-swaps.json",
        refused_targets: [],
        refused_record_error: "Read-only file system",
        refused_asides: ["/h/.claude.kavio-bak-1", "/h/.codex.kavio-bak-1"],
      },
    });
    await act(async () => fireEvent.click(button));
    expect(onToast).toHaveBeenLastCalledWith(
      "还原记录无法读取，没有照它改动任何文件夹；这份记录无法另存（Read-only file system），已删除。" +
        "那次还原移开的旧数据可能还在 /h/.claude.kavio-bak-1、/h/.codex.kavio-bak-1，请自行检查。本机暂无 ClawX / 龙虾数据可备份。",
    );
  });

  // The undo notice and the run's own message are sentences of one toast:
  // each ends before the next begins, in either language; one sentence alone
  // is shown as it is.
  it.each([
    {
      lang: "zh",
      reply: { items: [{ label: "Codex CLI", present: true }], total_bytes: 2048, interrupted_restore: { dir: "/x.json", items: ["Claude Code CLI"], whole: true } },
      told: "上次的还原在替换途中中断，已整份撤销：Claude Code CLI 都已恢复到那次还原之前的状态。已备份 Codex CLI（2.0 KB）到 U 盘。",
    },
    {
      lang: "en",
      reply: {
        items: [
          { label: "ClawX 对话与设置", present: true },
          { label: "OpenClaw 龙虾工作区", present: true },
        ],
        total_bytes: 2048,
        interrupted_restore: { dir: "/x.json", items: ["Claude Code CLI", "Codex CLI"], whole: true },
      },
      told:
        "The last restore was interrupted while swapping and has been undone as a whole: Claude Code CLI, Codex CLI are as they were before it. " +
        "Backed up ClawX chats and settings, OpenClaw workspace (2.0 KB) to the drive.",
    },
    {
      lang: "en",
      reply: {
        items: [],
        total_bytes: 0,
        interrupted_restore: {
          dir: "/x.json",
          items: ["Codex CLI"],
          whole: false,
          details: [{ label: "Codex CLI", kept_since: 2, gave_way: null, gave_way_files: 0, left_aside: null }],
        },
      },
      told:
        'The last restore was interrupted while swapping and has been undone: "Codex CLI" is as it was before it; ' +
        "the 2 files made or changed since stayed in place. No ClawX / OpenClaw data on this computer to back up.",
    },
    { lang: "en", reply: { items: [{ label: "Codex CLI", present: true }], total_bytes: 2048 }, told: "Backed up Codex CLI (2.0 KB) to the drive" },
  ])("a backup's message in $lang: $told", async ({ lang, reply, told }) => {
    localStorage.setItem("kavio.lang", lang);
    try {
      host.on("backup_default_root", "/media/usb").on("list_backups", []).on("backup_now", reply);
      const { onToast } = renderPage();
      const button = document.querySelector('[data-action-id="runtime.backup.create"]') as HTMLButtonElement;
      await waitFor(() => expect(button.disabled).toBe(false));
      await act(async () => fireEvent.click(button));
      expect(onToast).toHaveBeenLastCalledWith(told);
    } finally {
      localStorage.removeItem("kavio.lang");
    }
  });

  it("a chosen folder becomes the root and is listed; cancelling changes nothing", async () => {
    let chosen: string | null = "/media/other";
    host
      .on("backup_default_root", "/home/u")
      .on("list_backups", (a: Record<string, unknown>) => (a.root === "/media/other" ? [] : [snapshot()]))
      .on("plugin:dialog|open", () => chosen);
    renderPage();
    await screen.findByTestId("bk-snapshot");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "换位置" })));
    expect(host.callsOf("plugin:dialog|open")[0]!.args.options).toEqual({
      directory: true,
      defaultPath: "/home/u",
      title: "选择备份位置（U 盘根目录）",
    });
    await screen.findByTestId("bk-empty");
    expect(screen.getByTestId("bk-root").textContent).toBe("/media/other");
    expect(screen.getByText("（0）")).toBeTruthy();

    chosen = null;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "换位置" })));
    expect(screen.getByTestId("bk-root").textContent).toBe("/media/other");
    expect(host.callsOf("list_backups")).toHaveLength(2);
  });
});
