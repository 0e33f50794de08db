import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import Geo from "../../src/pages/Geo";
import { scoreLabel } from "../../src/pages/tools/geoModel";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

async function renderPage(host: FakeHost) {
  const onToast = vi.fn();
  render(
    <I18nProvider>
      <Geo viewId="geo" onToast={onToast} onGoto={vi.fn()} onRecharge={vi.fn()} />
    </I18nProvider>,
  );
  await waitFor(() => expect(host.callsOf("geo_installed")).toHaveLength(1));
  return { onToast };
}

const input = (key: string) => document.querySelector(`[data-geo-field="${key}"]`) as HTMLInputElement;
const checkButton = (check: string) => document.querySelector(`[data-geo="${check}"] .btn-primary`) as HTMLButtonElement;
const type = (key: string, value: string) => fireEvent.change(input(key), { target: { value } });

describe("GEO page", () => {
  it.each([
    [0, "AI 几乎不认识你"],
    [20, "AI 几乎不认识你"],
    [21, "少数 AI 模糊知道你"],
    [50, "少数 AI 模糊知道你"],
    [75, "部分 AI 认识你，但不全面"],
    [76, "多数 AI 认识并会推荐你"],
  ])("score %d reads %j", (score, label) => expect(scoreLabel(score)).toBe(label));

  it("with the tool missing, warns and disables all three checks", async () => {
    const host = installFakeHost().on("geo_installed", false);
    await renderPage(host);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("~/.kavio/skills/pxa-geo"));
    for (const check of ["scan", "ai", "page"]) expect(checkButton(check).disabled).toBe(true);
  });

  it("runs the free scan from Enter with empty optional fields sent as null, and opens its panel", async () => {
    const host = installFakeHost()
      .on("geo_installed", true)
      .on("geo_scan", { channels: 42, panel: "/tmp/panel.html" })
      .on("geo_open_panel", null);
    const { onToast } = await renderPage(host);
    await waitFor(() => expect(checkButton("scan").disabled).toBe(false));
    fireEvent.keyDown(input("name"), { key: "Enter" });
    expect(onToast).toHaveBeenCalledWith("请先填公司名");
    type("name", "  星河设计  ");
    type("region", "   ");
    fireEvent.keyDown(input("name"), { key: "Enter" });
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("体检面板已生成（42 个渠道），已在浏览器打开"));
    expect(host.callsOf("geo_scan")[0]!.args).toEqual({ name: "星河设计", region: null });
    expect(host.callsOf("geo_open_panel")[0]!.args).toEqual({ path: "/tmp/panel.html" });
    expect(await screen.findByText("面板已生成 · 覆盖 42 个渠道")).toBeTruthy();
    host.fail("geo_open_panel", "没有浏览器");
    fireEvent.click(screen.getByRole("button", { name: "重新打开" }));
    await waitFor(() => expect(onToast).toHaveBeenLastCalledWith("打开失败"));
  });

  it("scores AI visibility and keeps its result when the report cannot open", async () => {
    const host = installFakeHost()
      .on("geo_installed", true)
      .on("geo_aicheck", { score: 63, page: "/tmp/ai.html" })
      .fail("geo_open_panel", "没有浏览器");
    const { onToast } = await renderPage(host);
    type("name", "星河");
    type("industry", "设计");
    await waitFor(() => expect(checkButton("ai").disabled).toBe(false));
    fireEvent.click(checkButton("ai"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("AI 可见度 63/100 —— 部分 AI 认识你，但不全面，报告已在浏览器打开"));
    expect(host.callsOf("geo_aicheck")[0]!.args).toEqual({ name: "星河", region: null, industry: "设计" });
    expect(await screen.findByText("AI 可见度总分 63/100 · 部分 AI 认识你，但不全面")).toBeTruthy();
  });

  it("diagnoses a page without a company name, and shows the tool's error text or the fallback", async () => {
    const host = installFakeHost()
      .on("geo_installed", true)
      .on("geo_inspect", { score: 71, page: "/tmp/page.html" })
      .on("geo_open_panel", null);
    const { onToast } = await renderPage(host);
    await waitFor(() => expect(checkButton("page").disabled).toBe(false));
    fireEvent.click(checkButton("page"));
    expect(onToast).toHaveBeenCalledWith("请先填你的网站地址");
    type("url", "https://example.test");
    fireEvent.keyDown(input("url"), { key: "Enter" });
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("网页 AI 友好度 71/100，诊断报告已在浏览器打开"));
    expect(host.callsOf("geo_inspect")[0]!.args).toEqual({ url: "https://example.test", name: null });

    type("name", "星河");
    host.fail("geo_inspect", "抓取失败：HTTP 404");
    fireEvent.click(checkButton("page"));
    await waitFor(() => expect(onToast).toHaveBeenLastCalledWith("抓取失败：HTTP 404"));
    expect(host.callsOf("geo_inspect")[1]!.args).toEqual({ url: "https://example.test", name: "星河" });

    host.on("geo_inspect", () => Promise.reject({ code: 1 }));
    fireEvent.click(checkButton("page"));
    await waitFor(() => expect(onToast).toHaveBeenLastCalledWith("网页诊断失败，请重试"));
    expect(checkButton("page").disabled).toBe(false);
  });
});
