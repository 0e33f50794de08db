import { afterEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import Feed from "../../src/pages/Feed";
import { parseFeed } from "../../src/pages/tools/feedModel";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

const ITEMS = [
  { title: "新功能上线", tag: "新", summary: "<b>粗体</b>不是标签", date: "2026-05-01", url: "https://example.test/a" },
  { title: "活动", slug: "event-1" },
  { title: "公告", url: "file:///etc/passwd" },
  { summary: "没有标题，丢掉" },
];

describe("parseFeed", () => {
  it.each([
    ["a bare list", JSON.stringify(ITEMS), 3],
    ["an object with items", JSON.stringify({ items: ITEMS }), 3],
    ["items without a title", JSON.stringify([{ title: "" }, { summary: "x" }, null, 3]), 0],
    ["an object without items", JSON.stringify({ list: ITEMS }), 0],
  ])("reads %s", (_name, text, count) => {
    expect(parseFeed(text)).toHaveLength(count);
  });

  it.each([
    ["https://example.test/a b", "https://example.test/a%20b"],
    ["http://example.test/", "http://example.test/"],
    ["file:///etc/passwd", undefined],
    ["javascript:alert(1)", undefined],
    ["kavio://localhost/app/x", undefined],
    ["not a url", undefined],
  ])("keeps the link %j as %j", (url, kept) => {
    expect(parseFeed(JSON.stringify([{ title: "t", url }]))![0]!.url).toBe(kept);
  });

  it("refuses malformed JSON", () => {
    expect(parseFeed("{not json")).toBeNull();
  });
});

function renderFeed() {
  return render(
    <I18nProvider>
      <Feed viewId="whatsnew" slug="whats-new.json" title="最新动态" subtitle="新功能 · 活动 · 公告" />
    </I18nProvider>,
  );
}

const status = () => document.querySelector("[data-feed]")!.getAttribute("data-status");

describe("Feed", () => {
  it("shows the items as text and opens a link, a page slug, or nothing", async () => {
    const host = installFakeHost()
      .on("fetch_online_feed", JSON.stringify({ items: ITEMS }))
      .on("plugin:opener|open_url", null)
      .on("open_online_page", null);
    renderFeed();
    await waitFor(() => expect(status()).toBe("ok"));
    expect(host.callsOf("fetch_online_feed")[0]!.args).toEqual({ slug: "whats-new.json" });
    expect(screen.getByText("<b>粗体</b>不是标签")).toBeTruthy();
    expect(document.querySelector("b")).toBeNull();
    const items = [...document.querySelectorAll<HTMLButtonElement>("[data-feed-item]")];
    expect(items.map((b) => b.disabled)).toEqual([false, false, true]);
    fireEvent.click(items[0]!);
    fireEvent.click(items[1]!);
    fireEvent.click(items[2]!);
    await waitFor(() => expect(host.callsOf("open_online_page")).toHaveLength(1));
    expect(host.callsOf("plugin:opener|open_url")[0]!.args).toEqual({ url: "https://example.test/a" });
    expect(host.callsOf("open_online_page")[0]!.args).toEqual({ slug: "event-1" });
  });

  it("shows the empty state for items without titles, and the error state for malformed JSON until a refresh works", async () => {
    const host = installFakeHost().on("fetch_online_feed", JSON.stringify([{ summary: "x" }]));
    const view = renderFeed();
    await waitFor(() => expect(status()).toBe("empty"));
    expect(screen.getByText("暂时还没有内容，过段时间再来看看～")).toBeTruthy();
    view.unmount();

    host.on("fetch_online_feed", "{oops");
    renderFeed();
    await waitFor(() => expect(status()).toBe("error"));
    expect(screen.getByText("在线专题暂时没加载出来")).toBeTruthy();
    host.on("fetch_online_feed", JSON.stringify([{ title: "回来了" }]));
    fireEvent.click(screen.getAllByRole("button", { name: "刷新" })[1]!);
    await waitFor(() => expect(status()).toBe("ok"));
    expect(screen.getByText("回来了")).toBeTruthy();
  });

  it("a failed fetch shows the error state", async () => {
    installFakeHost().fail("fetch_online_feed", "curl: (6) Could not resolve host");
    renderFeed();
    await waitFor(() => expect(status()).toBe("error"));
  });
});
