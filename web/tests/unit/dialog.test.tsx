import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { Dialog } from "../../src/components/Dialog";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost } from "./fakeHost";

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

/** A page with a button that opens a dialog around `content`; inside it, a second button may open another. */
function Page({ content, backdropCloses }: { content: ReactNode; backdropCloses?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <I18nProvider>
      <button type="button" onClick={() => setOpen(true)}>
        打开
      </button>
      <p>页面其余部分</p>
      {open ? (
        <Dialog className="overlay" role="dialog" aria-label="外层" onClose={() => setOpen(false)} backdropCloses={backdropCloses}>
          <div className="panel">{content}</div>
        </Dialog>
      ) : null}
    </I18nProvider>
  );
}

function Nested() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        再开一个
      </button>
      {open ? (
        <Dialog className="overlay" role="dialog" aria-label="内层" onClose={() => setOpen(false)}>
          <div>内层内容</div>
        </Dialog>
      ) : null}
    </>
  );
}

function Boom(): ReactNode {
  throw new Error("这块内容画不出来");
}

/** Opens the dialog the way a user does: the button has the focus when it is pressed. */
function openWith(name: string) {
  const button = screen.getByRole("button", { name });
  button.focus();
  fireEvent.click(button);
  return button;
}

const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

describe("Dialog", () => {
  it("takes the focus, closes on Escape and gives the focus back to its opener", () => {
    render(<Page content={<input aria-label="名字" />} />);
    const opener = openWith("打开");
    const dialog = screen.getByRole("dialog", { name: "外层" });
    expect(document.activeElement).toBe(dialog);

    screen.getByLabelText("名字").focus();
    escape();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("closes only the dialog on top, then the one below", () => {
    render(<Page content={<Nested />} />);
    openWith("打开");
    const inner = openWith("再开一个");
    expect(screen.getByRole("dialog", { name: "内层" })).toBeTruthy();

    escape();
    expect(screen.queryByRole("dialog", { name: "内层" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "外层" })).toBeTruthy();
    expect(document.activeElement).toBe(inner);

    escape();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("leaves Escape to a control inside that handles it", () => {
    render(<Page content={<input aria-label="列表" onKeyDown={(e) => e.key === "Escape" && e.preventDefault()} />} />);
    openWith("打开");
    fireEvent.keyDown(screen.getByLabelText("列表"), { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it.each([
    [undefined, true],
    [false, false],
  ])("with backdropCloses %s a press on the backdrop closes it: %s", (backdropCloses, closes) => {
    render(<Page content={<span>内容</span>} backdropCloses={backdropCloses} />);
    openWith("打开");
    fireEvent.mouseDown(screen.getByText("内容"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(screen.queryByRole("dialog") === null).toBe(closes);
  });

  it("shows a notice for content that fails, reports it once, and still closes", async () => {
    const host = installFakeHost();
    host.on("report_bug", null);
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<Page content={<Boom />} />);
    const opener = openWith("打开");

    const notice = screen.getByRole("alertdialog", { name: "这个窗口出错了" });
    expect(notice.textContent).toContain("这块内容画不出来");
    // The rest of the page is still there and usable.
    expect(screen.getByText("页面其余部分")).toBeTruthy();
    await waitFor(() => expect(host.callsOf("report_bug")).toHaveLength(1));
    expect(String(host.callsOf("report_bug")[0]!.args.summary)).toContain("这块内容画不出来");

    escape();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.activeElement).toBe(opener);

    openWith("打开");
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
