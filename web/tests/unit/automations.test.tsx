import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nProvider, translate, type TranslateFn } from "../../src/i18n";
import { AutomationsView } from "../../src/automation/AutomationsView";
import { failedCount, newJob, scheduleText, timeText, type Job } from "../../src/automation/model";
import { installFakeHost, removeFakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

const zh: TranslateFn = (s, v) => translate("zh", s, v);

function job(id: string, fields: Partial<Job> = {}): Job {
  return { ...newJob(), id, name: "任务" + id, prompt: "写点东西", created_at: 1, next_run_at: 0, ...fields };
}

describe("schedule and time texts", () => {
  it.each([
    [{ kind: "interval", minutes: 120, at: "", weekdays: [] }, "每 2 小时"],
    [{ kind: "interval", minutes: 90, at: "", weekdays: [] }, "每 90 分钟"],
    [{ kind: "daily", minutes: 0, at: "08:30", weekdays: [] }, "每天 08:30"],
    [{ kind: "weekly", minutes: 0, at: "09:00", weekdays: [1, 3] }, "每周一、三 09:00"],
    [{ kind: "weekly", minutes: 0, at: "09:00", weekdays: [9] }, "每周? 09:00"],
  ] as const)("%j reads %s", (schedule, text) => expect(scheduleText({ ...schedule, weekdays: [...schedule.weekdays] }, zh, "zh")).toBe(text));

  it("reads a weekly schedule in English with its own words, not the kind's label", () => {
    const en: TranslateFn = (s, v) => translate("en", s, v);
    expect(scheduleText({ kind: "weekly", minutes: 0, at: "09:00", weekdays: [1, 3] }, en, "en")).toBe("Every Mon, Wed at 09:00");
    expect(en("每周")).toBe("Weekly");
  });

  it("times read today, another day or a dash", () => {
    const now = new Date(2026, 4, 7, 12, 0);
    expect(timeText(0, now, zh)).toBe("—");
    expect(timeText(new Date(2026, 4, 7, 9, 5).getTime(), now, zh)).toBe("今天 09:05");
    expect(timeText(new Date(2026, 0, 3, 18, 0).getTime(), now, zh)).toBe("1/3 18:00");
  });

  it("counts enabled jobs whose last run failed", () => {
    expect(failedCount({ jobs: [job("a", { last_ok: false }), job("b", { last_ok: false, enabled: false }), job("c", { last_ok: true })] })).toBe(1);
  });
});

function renderView(list: unknown) {
  const host = installFakeHost().on("list_automations", list);
  const onToast = vi.fn();
  render(
    <I18nProvider>
      <AutomationsView onToast={onToast} />
    </I18nProvider>,
  );
  return { host, onToast };
}

describe("the automations view", () => {
  it("disables the new button at the limit and shows no last-run button for a job that never ran", async () => {
    const jobs = Array.from({ length: 30 }, (_, i) => job(String(i)));
    jobs[1] = job("1", { runs: 2, last_run_at: Date.now(), last_ok: false, last_message: "boom", last_run_file: "/r.md" });
    renderView({ jobs, max: 30, count: 30, enabled: 30, ready: true, blockers: [] });
    // The button is there before the list is read; the limit comes with the list.
    await waitFor(() => expect((screen.getByRole("button", { name: "新建自动化" }) as HTMLButtonElement).disabled).toBe(true));
    const add = screen.getByRole("button", { name: "新建自动化" });
    expect(add.getAttribute("title")).toBe("已经到上限 30 条");
    expect(document.querySelector('[data-job="0"] [data-last-run]')).toBeNull();
    expect(document.querySelector('[data-job="1"] [data-last-run]')?.textContent).toBe("上次失败（看结果）");
  });

  it("runs one now, shows its result, and keeps every button disabled while it runs", async () => {
    let finish: (text: string) => void = () => {};
    const { host, onToast } = renderView({ jobs: [job("a"), job("b")], ready: true, count: 2, enabled: 2 });
    host.on("run_automation_now", () => new Promise<string>((r) => (finish = r)));
    await screen.findByText("任务a");
    const card = document.querySelector('[data-job="a"]') as HTMLElement;
    fireEvent.click(within(card).getByLabelText("现在就跑一次（不影响排期）"));
    expect(onToast).toHaveBeenCalledWith("「任务a」开跑了，出结果要等一会儿");
    const other = document.querySelector('[data-job="b"]') as HTMLElement;
    await waitFor(() => expect((within(other).getByLabelText("现在就跑一次（不影响排期）") as HTMLButtonElement).disabled).toBe(true));
    finish("# 结果\n\n<b>不是标签</b>");
    expect(await screen.findByText("结果")).toBeTruthy();
    expect(screen.getByText(/<b>不是标签<\/b>/)).toBeTruthy();
    expect(host.callsOf("run_automation_now")[0]?.args).toEqual({ id: "a" });
  });

  it("saves a job from a template, toggles and deletes with a question", async () => {
    const { host, onToast } = renderView({ jobs: [job("a")], ready: false, blockers: ["没有设备 Key"] });
    host.on("save_automation", null).on("set_automation_enabled", null).on("remove_automation", null).on("plugin:dialog|message", true);
    expect(await screen.findByText("没有设备 Key")).toBeTruthy();
    fireEvent.click(screen.getByText("📊 每周周报"));
    fireEvent.click(screen.getByText("保存"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已保存"));
    expect(host.callsOf("save_automation")[0]?.args.job).toMatchObject({
      id: "",
      name: "每周周报提纲",
      engine: "kavio",
      schedule: { kind: "weekly", at: "18:00", weekdays: [5], minutes: 0 },
    });
    fireEvent.click(document.querySelector('[data-job="a"] [data-action-id="runtime.automation.set_enabled"]')!);
    await waitFor(() => expect(host.callsOf("set_automation_enabled")[0]?.args).toEqual({ id: "a", enabled: false }));
    await waitFor(() => expect((document.querySelector('[data-job="a"] [data-action-id="runtime.automation.remove"]') as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(document.querySelector('[data-job="a"] [data-action-id="runtime.automation.remove"]')!);
    await waitFor(() => expect(host.callsOf("remove_automation")[0]?.args).toEqual({ id: "a" }));
    expect(String(host.callsOf("plugin:dialog|message")[0]?.args.message)).toBe("删掉「任务a」？已经跑出来的结果留在磁盘上，不会删。");
  });

  it("a reply that carries an error is toasted and the list kept", async () => {
    const { onToast } = renderView({ error: "坏了" });
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("读不到自动化列表：坏了"));
  });
});
