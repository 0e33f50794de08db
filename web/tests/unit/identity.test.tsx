import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { StrictMode } from "react";
import Identity from "../../src/pages/Identity";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

interface Row {
  id: string;
  label: string;
  linked?: boolean;
  eligible?: boolean;
}

function discovery(rows: Row[]) {
  return rows.map((r) => ({
    id: r.id,
    label: r.label,
    path: `/home/u/.${r.id}/MEMORY.md`,
    linked: r.linked ?? false,
    eligible: r.eligible ?? true,
    reason: r.eligible === false ? `这台机器上没装 ${r.label}` : null,
  }));
}

const TWO_TOOLS: Row[] = [
  { id: "claude", label: "Claude Code" },
  { id: "codex", label: "Codex" },
  { id: "agents", label: "AGENTS.md（跨工具通用）", eligible: false },
];

/** An identity_status reply as the back end builds it. */
function status(fields: Record<string, unknown> = {}) {
  const rows = discovery((fields.rows as Row[] | undefined) ?? TWO_TOOLS);
  return {
    spec_version: "1.0.0",
    ready: false,
    blockers: ["说明书还没生成 —— 跑 identity.publish"],
    discovery: rows,
    linked_count: rows.filter((r) => r.linked).length,
    identity: { name: "Kavio", owner: "", role: "", traits: {}, notes: "" },
    files: { llms: "/home/u/.kavio/llms.txt", llms_full: "/home/u/.kavio/llms-full.txt" },
    published: false,
    secrets: [],
    ...fields,
  };
}

function renderPage(host: FakeHost) {
  const onToast = vi.fn();
  const utils = render(
    <I18nProvider>
      <Identity viewId="identity" onToast={onToast} onGoto={vi.fn()} onRecharge={vi.fn()} />
    </I18nProvider>,
  );
  return { ...utils, onToast, host };
}

async function ready(host: FakeHost) {
  const page = renderPage(host);
  await screen.findByText("让 AI 发现我");
  await waitFor(() => expect(host.callsOf("identity_status").length).toBeGreaterThan(0));
  return page;
}

function field(label: string): HTMLInputElement | HTMLTextAreaElement {
  return screen.getByLabelText(label) as HTMLInputElement;
}

function button(name: string | RegExp): HTMLButtonElement {
  return screen.getByRole("button", { name }) as HTMLButtonElement;
}

function section(name: string): HTMLElement {
  return document.querySelector(`[data-section="${name}"]`) as HTMLElement;
}

describe("Identity page: loading and the form", () => {
  it("shows the spinner until the status arrives, then fills the form with the default name left empty", async () => {
    let answer: (v: unknown) => void = () => {};
    const host = installFakeHost().on("identity_status", () => new Promise((r) => (answer = r)));
    renderPage(host);
    expect(screen.getByText("读取中…")).toBeTruthy();
    expect(screen.queryByText("身份")).toBeNull();
    await act(async () =>
      answer(status({ identity: { name: "Kavio", owner: "李工", role: "整理文档", traits: {}, notes: "用中文" } })),
    );
    expect(screen.queryByText("读取中…")).toBeNull();
    expect(field("它叫什么").value).toBe("");
    expect(field("它叫什么").placeholder).toBe("Kavio");
    expect(field("怎么称呼你").value).toBe("李工");
    expect(field("职责（一句话）").value).toBe("整理文档");
    expect(field("对所有 AI 的补充说明").value).toBe("用中文");
    expect(field("对所有 AI 的补充说明").placeholder).toBe("比如：我的项目都在 D:\\work，别动 C 盘；文档一律用中文。");
    expect(button("保存").disabled).toBe(true);
    expect(button("保存").getAttribute("data-action-id")).toBe("runtime.identity.save");
    expect(screen.queryByText("有未保存的修改")).toBeNull();
  });

  it("a filling load that answers after the user typed leaves the typed values alone", async () => {
    // Strict mode mounts twice, so two filling loads are in flight.
    const answers: Array<(v: unknown) => void> = [];
    installFakeHost().on("identity_status", () => new Promise((r) => answers.push(r)));
    render(
      <StrictMode>
        <I18nProvider>
          <Identity viewId="identity" onToast={vi.fn()} onGoto={vi.fn()} onRecharge={vi.fn()} />
        </I18nProvider>
      </StrictMode>,
    );
    await waitFor(() => expect(answers).toHaveLength(2));
    await act(async () =>
      answers[0]!(status({ identity: { name: "小K", owner: "李工", role: "", traits: {}, notes: "" } })),
    );
    expect(field("它叫什么").value).toBe("小K");
    fireEvent.change(field("怎么称呼你"), { target: { value: "王工" } });
    await act(async () =>
      answers[1]!(status({ identity: { name: "别的名字", owner: "别人", role: "", traits: {}, notes: "" } })),
    );
    expect(field("怎么称呼你").value).toBe("王工");
    expect(field("它叫什么").value).toBe("小K");
    expect(screen.getByText("有未保存的修改")).toBeTruthy();
  });

  it("saves the four fields as typed (an empty name included), clears dirty and reloads without refilling", async () => {
    const host = installFakeHost()
      .on("identity_status", status({ identity: { name: "Kavio", owner: "李工", role: "", traits: {}, notes: "" } }))
      .on("save_identity", { saved: true });
    const { onToast } = await ready(host);
    fireEvent.change(field("职责（一句话）"), { target: { value: "管文档" } });
    expect(screen.getByText("有未保存的修改")).toBeTruthy();
    // The reload after saving answers something else: the form keeps what was saved.
    host.on("identity_status", status({ identity: { name: "Kavio", owner: "旧名", role: "旧", traits: {}, notes: "" } }));
    fireEvent.click(button("保存"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已保存，说明书同步更新了"));
    expect(host.callsOf("save_identity")[0]!.args).toEqual({
      patch: { name: "", owner: "李工", role: "管文档", notes: "" },
    });
    await waitFor(() => expect(host.callsOf("identity_status")).toHaveLength(2));
    expect(field("职责（一句话）").value).toBe("管文档");
    expect(field("怎么称呼你").value).toBe("李工");
    expect(screen.queryByText("有未保存的修改")).toBeNull();
    expect(button("保存").disabled).toBe(true);
  });

  it("keeps the form dirty when saving fails", async () => {
    const host = installFakeHost().on("identity_status", status()).fail("save_identity", "磁盘满了");
    const { onToast } = await ready(host);
    fireEvent.change(field("它叫什么"), { target: { value: "小K" } });
    fireEvent.click(button("保存"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("保存失败: 磁盘满了"));
    expect(screen.getByText("有未保存的修改")).toBeTruthy();
    await waitFor(() => expect(button("保存").disabled).toBe(false));
    expect(field("它叫什么").value).toBe("小K");
  });

  it.each([
    ["a rejected call", (h: FakeHost) => h.fail("identity_status", "坏了")],
    ["a reply carrying the back end's error", (h: FakeHost) => h.on("identity_status", { error: "坏了" })],
  ])("a status that fails (%s) shows the not-ready card, empty lists and the read failure", async (_, setUp) => {
    const host = installFakeHost();
    setUp(host);
    const { onToast } = renderPage(host);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("读取身份失败: 坏了"));
    expect(await screen.findByText("说明书还没生成 —— 别的 AI 现在发现不了我们")).toBeTruthy();
    expect(await screen.findByText("已挂 0")).toBeTruthy();
    expect(section("discovery").querySelectorAll("[data-target]")).toHaveLength(0);
    expect(section("secrets").querySelectorAll("[data-secret]")).toHaveLength(0);
    expect(button("全部挂上").disabled).toBe(true);
  });
});

describe("Identity page: the manual", () => {
  it("shows the ready card with the path and publishes with a spinner on the button", async () => {
    let finish: (v: unknown) => void = () => {};
    const host = installFakeHost()
      .on("identity_status", status({ ready: true, blockers: [], published: true, rows: [{ id: "claude", label: "Claude Code", linked: true }] }))
      .on("publish_identity", () => new Promise((r) => (finish = r)));
    const { onToast } = await ready(host);
    expect(screen.getByText("说明书已就位，别的 AI 能发现这台机器上的 Kavio")).toBeTruthy();
    expect(screen.getByText("/home/u/.kavio/llms.txt")).toBeTruthy();
    const publish = button("重新生成说明书");
    expect(publish.getAttribute("data-action-id")).toBe("runtime.identity.publish");
    fireEvent.click(publish);
    await waitFor(() => expect(publish.disabled).toBe(true));
    expect(publish.querySelector(".spinner")).toBeTruthy();
    await act(async () => finish({ files: [] }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("说明书已重新生成"));
    expect(publish.disabled).toBe(false);
    expect(host.callsOf("identity_status")).toHaveLength(2);
  });

  it("lists the blockers of a manual that is not ready and reports a failed generation", async () => {
    const host = installFakeHost()
      .on("identity_status", status({ blockers: ["说明书还没生成 —— 跑 identity.publish", "2 个 AI 工具……"] }))
      .fail("publish_identity", "写不进去");
    const { onToast } = await ready(host);
    expect(screen.getByText("• 说明书还没生成 —— 跑 identity.publish")).toBeTruthy();
    expect(screen.getByText("• 2 个 AI 工具……")).toBeTruthy();
    expect(screen.queryByText("/home/u/.kavio/llms.txt")).toBeNull();
    fireEvent.click(button("生成说明书"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("生成失败: 写不进去"));
  });

  it("opens either version of the manual in the viewer, closes it, and reports a manual never generated", async () => {
    const host = installFakeHost()
      .on("identity_status", status())
      .on("read_llms_doc", (a: Record<string, unknown>) => (a.full ? "# full text" : "# short text"))
      .on("open_install_dir", null);
    const { onToast } = await ready(host);
    fireEvent.click(button("看看 AI 会读到什么"));
    expect(await screen.findByText("llms.txt（AI 会读到的内容）")).toBeTruthy();
    expect(screen.getByText("# short text").tagName).toBe("PRE");
    fireEvent.click(button("全量版"));
    expect(await screen.findByText("llms-full.txt（全量版）")).toBeTruthy();
    expect(screen.getByText("# full text")).toBeTruthy();
    expect(host.callsOf("read_llms_doc").map((c) => c.args)).toEqual([{ full: false }, { full: true }]);
    fireEvent.click(button("收起"));
    expect(screen.queryByText("# full text")).toBeNull();

    fireEvent.click(button("打开目录"));
    expect(host.callsOf("open_install_dir")).toHaveLength(1);

    host.fail("read_llms_doc", "读 /home/u/.kavio/llms.txt 失败: No such file");
    fireEvent.click(button("看看 AI 会读到什么"));
    await waitFor(() =>
      expect(onToast).toHaveBeenCalledWith("读不到说明书，先点「生成说明书」: 读 /home/u/.kavio/llms.txt 失败: No such file"),
    );
    expect(screen.queryByText("llms.txt（AI 会读到的内容）")).toBeNull();
  });

  it("ignores a folder that cannot be opened", async () => {
    const host = installFakeHost().on("identity_status", status()).fail("open_install_dir", "unavailable: x");
    const { onToast } = await ready(host);
    fireEvent.click(button("打开目录"));
    await waitFor(() => expect(host.callsOf("open_install_dir")).toHaveLength(1));
    expect(onToast).not.toHaveBeenCalled();
  });
});

describe("Identity page: linking the pointer", () => {
  it("links one tool, undoes a linked one and links all, each with its message and a reload", async () => {
    const host = installFakeHost()
      .on("identity_status", status({ rows: [{ id: "claude", label: "Claude Code", linked: true }, { id: "codex", label: "Codex" }] }))
      .on("link_identity", { changed: [] });
    const { onToast } = await ready(host);
    expect(screen.getByText("已挂 1").className).toContain("badge-success");
    const claude = within(document.querySelector('[data-target="claude"]') as HTMLElement);
    const codex = within(document.querySelector('[data-target="codex"]') as HTMLElement);
    expect(claude.getByText("已挂")).toBeTruthy();
    expect(codex.getByText("/home/u/.codex/MEMORY.md")).toBeTruthy();

    fireEvent.click(codex.getByRole("button", { name: "挂上" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("挂上了 —— 那些 AI 下次开会话就知道有个 Kavio 能用"));
    fireEvent.click(claude.getByRole("button", { name: "撤销" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已撤销，你自己的内容原样没动"));
    fireEvent.click(button("全部挂上"));
    await waitFor(() => expect(host.callsOf("link_identity")).toHaveLength(3));
    expect(host.callsOf("link_identity").map((c) => c.args)).toEqual([
      { linked: true, targets: ["codex"] },
      { linked: false, targets: ["claude"] },
      { linked: true, targets: [] },
    ]);
    expect(claude.getByRole("button", { name: "撤销" }).getAttribute("data-action-id")).toBe("runtime.identity.link");
    await waitFor(() => expect(host.callsOf("identity_status")).toHaveLength(4));
  });

  it.each([
    ["every eligible tool already linked", [{ id: "claude", label: "Claude Code", linked: true }, { id: "agents", label: "AGENTS.md", eligible: false }]],
    ["no tool eligible", [{ id: "claude", label: "Claude Code", eligible: false }, { id: "codex", label: "Codex", eligible: false }]],
  ])("「全部挂上」is disabled with %s", async (_, rows) => {
    const host = installFakeHost().on("identity_status", status({ rows }));
    await ready(host);
    expect(button("全部挂上").disabled).toBe(true);
  });

  it("shows the reason of a tool that is not there and disables its button; all links are off while linking", async () => {
    let finish: (v: unknown) => void = () => {};
    const host = installFakeHost()
      .on("identity_status", status())
      .on("link_identity", () => new Promise((r) => (finish = r)));
    const { onToast } = await ready(host);
    const agents = within(document.querySelector('[data-target="agents"]') as HTMLElement);
    expect(agents.getByText("这台机器上没装 AGENTS.md（跨工具通用）")).toBeTruthy();
    expect((agents.getByRole("button", { name: "挂上" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("已挂 0").className).toContain("badge-neutral");

    fireEvent.click(button("全部挂上"));
    await waitFor(() => expect(button("全部挂上").disabled).toBe(true));
    for (const b of within(section("discovery")).getAllByRole("button", { name: "挂上" })) {
      expect((b as HTMLButtonElement).disabled).toBe(true);
    }
    host.on("link_identity", () => Promise.reject("写 CLAUDE.md 失败"));
    await act(async () => finish({}));
    expect(button("全部挂上").disabled).toBe(false);
    fireEvent.click(button("全部挂上"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("操作失败: 写 CLAUDE.md 失败"));
  });
});

describe("Identity page: credentials", () => {
  const SECRET = "sk-live-DO-NOT-SHOW-0123456789";

  it("adds a credential without its value ever reaching the page's markup, then clears both fields", async () => {
    const host = installFakeHost()
      .on("identity_status", status({ secrets: [{ name: "deepseek", configured: true }, { name: "old", configured: false }] }))
      .on("set_identity_secret", { secrets: [] });
    const { onToast, container } = await ready(host);
    const rows = section("secrets");
    expect(within(rows.querySelector('[data-secret="deepseek"]') as HTMLElement).getByText("已配")).toBeTruthy();
    expect(within(rows.querySelector('[data-secret="old"]') as HTMLElement).getByText("空")).toBeTruthy();

    const add = button("添加");
    expect(add.disabled).toBe(true);
    fireEvent.change(field("名称"), { target: { value: " openai " } });
    expect(add.disabled).toBe(true);
    const value = field("值") as HTMLInputElement;
    expect(value.type).toBe("password");
    expect(value.placeholder).toBe("sk-…");
    fireEvent.change(value, { target: { value: "   " } });
    expect(add.disabled).toBe(true);
    fireEvent.change(value, { target: { value: SECRET } });
    expect(add.disabled).toBe(false);
    expect(container.innerHTML).not.toContain(SECRET);

    fireEvent.click(add);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("凭据已保存（值只存本机，不进说明书）"));
    expect(host.callsOf("set_identity_secret")[0]!.args).toEqual({ name: "openai", value: SECRET });
    await waitFor(() => expect(field("名称").value).toBe(""));
    expect(value.value).toBe("");
    expect(add.disabled).toBe(true);
    expect(container.innerHTML).not.toContain(SECRET);
    await waitFor(() => expect(host.callsOf("identity_status")).toHaveLength(2));
  });

  it("deletes a credential by sending an empty value", async () => {
    const host = installFakeHost()
      .on("identity_status", status({ secrets: [{ name: "deepseek", configured: true }] }))
      .on("set_identity_secret", { secrets: [] });
    const { onToast } = await ready(host);
    const del = within(section("secrets")).getByTitle("删除") as HTMLButtonElement;
    expect(del.getAttribute("data-action-id")).toBe("runtime.identity.secret_set");
    fireEvent.click(del);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("凭据已删除"));
    expect(host.callsOf("set_identity_secret")[0]!.args).toEqual({ name: "deepseek", value: "" });
  });

  it("keeps the typed credential when saving it fails, and blocks adding while a credential changes", async () => {
    let finish: (v: unknown) => void = () => {};
    const host = installFakeHost()
      .on("identity_status", status({ secrets: [{ name: "deepseek", configured: true }] }))
      .on("set_identity_secret", () => new Promise((r) => (finish = r)));
    const { onToast } = await ready(host);
    fireEvent.change(field("名称"), { target: { value: "openai" } });
    fireEvent.change(field("值"), { target: { value: SECRET } });
    const del = within(section("secrets")).getByTitle("删除") as HTMLButtonElement;
    fireEvent.click(del);
    await waitFor(() => expect(del.disabled).toBe(true));
    expect(button("添加").disabled).toBe(true);
    await act(async () => finish({}));
    // Any credential change clears the add row afterwards.
    expect(field("名称").value).toBe("");

    host.fail("set_identity_secret", "secrets.json 读不懂");
    fireEvent.change(field("名称"), { target: { value: "openai" } });
    fireEvent.change(field("值"), { target: { value: SECRET } });
    fireEvent.click(button("添加"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("操作失败: secrets.json 读不懂"));
    expect(field("名称").value).toBe("openai");
    expect((field("值") as HTMLInputElement).value).toBe(SECRET);
    expect(onToast.mock.calls.flat().join("\n")).not.toContain(SECRET);
  });
});

describe("Identity page: English", () => {
  it("shows the page's texts in English", async () => {
    localStorage.setItem("kavio.lang", "en");
    const host = installFakeHost().on("identity_status", status({ secrets: [{ name: "deepseek", configured: true }] }));
    renderPage(host);
    expect(await screen.findByText("Let AIs discover me")).toBeTruthy();
    expect(screen.getByText("The manual isn't generated yet — other AIs can't discover us right now")).toBeTruthy();
    expect(screen.getByText("Linked 0")).toBeTruthy();
    expect(screen.getByText("Set")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Link all" })).toBeTruthy();
    expect((screen.getByLabelText("What to call you") as HTMLInputElement).placeholder).toBe("e.g. Engineer Li");
  });
});
