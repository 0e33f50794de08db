import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import {
  installDropRouting,
  pathListText,
  registerDropZone,
  routeDragDrop,
  useDropZone,
} from "../../src/dropZones";
import { installFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;
beforeAll(() => {
  host = installFakeHost();
});

const cleanups: Array<() => void> = [];
afterEach(() => {
  while (cleanups.length) cleanups.pop()!();
  document.body.innerHTML = "";
  window.devicePixelRatio = 1;
});

function zone(left: number, top: number, width: number, height: number) {
  const element = document.createElement("div");
  document.body.appendChild(element);
  element.getBoundingClientRect = () => new DOMRect(left, top, width, height);
  const onDrop = vi.fn<(paths: string[]) => void>();
  const setOver = vi.fn<(over: boolean) => void>();
  cleanups.push(registerDropZone(element, onDrop, setOver));
  return { element, onDrop, setOver };
}

describe("drop routing", () => {
  it("subscribes to the host's drag-drop event once", () => {
    installDropRouting();
    installDropRouting();
    expect(host.listenerCount("kavio://drag-drop")).toBe(1);
  });

  it("gives the drop to the later of two overlapping zones", () => {
    const first = zone(0, 0, 200, 200);
    const second = zone(100, 100, 200, 200);
    host.emit("kavio://drag-drop", { type: "over", position: { x: 150, y: 150 } });
    expect(second.setOver).toHaveBeenLastCalledWith(true);
    expect(first.setOver).toHaveBeenLastCalledWith(false);
    host.emit("kavio://drag-drop", { type: "drop", paths: ["/a/b.png"], position: { x: 150, y: 150 } });
    expect(second.onDrop).toHaveBeenCalledWith(["/a/b.png"]);
    expect(first.onDrop).not.toHaveBeenCalled();
    expect(second.setOver).toHaveBeenLastCalledWith(false);
  });

  it("does nothing with a drop outside every zone, without paths or without a position", () => {
    const only = zone(0, 0, 100, 100);
    routeDragDrop({ type: "drop", paths: ["/x"], position: { x: 500, y: 500 } });
    routeDragDrop({ type: "drop", paths: [], position: { x: 50, y: 50 } });
    routeDragDrop({ type: "drop", paths: ["/x"] });
    expect(only.onDrop).not.toHaveBeenCalled();
  });

  it("clears every over flag on leave", () => {
    const a = zone(0, 0, 100, 100);
    const b = zone(200, 0, 100, 100);
    routeDragDrop({ type: "enter", position: { x: 50, y: 50 } });
    expect(a.setOver).toHaveBeenLastCalledWith(true);
    routeDragDrop({ type: "leave" });
    expect(a.setOver).toHaveBeenLastCalledWith(false);
    expect(b.setOver).toHaveBeenLastCalledWith(false);
  });

  it("divides the physical position by the device pixel ratio", () => {
    window.devicePixelRatio = 2;
    const left = zone(0, 0, 100, 100);
    const right = zone(150, 0, 100, 100);
    routeDragDrop({ type: "drop", paths: ["/p"], position: { x: 180, y: 100 } });
    expect(left.onDrop).toHaveBeenCalledWith(["/p"]);
    expect(right.onDrop).not.toHaveBeenCalled();
  });

  it("skips zones whose element left the document and zones that unregistered", () => {
    const lower = zone(0, 0, 100, 100);
    const upper = zone(0, 0, 100, 100);
    upper.element.remove();
    routeDragDrop({ type: "drop", paths: ["/1"], position: { x: 10, y: 10 } });
    expect(lower.onDrop).toHaveBeenCalledWith(["/1"]);
    cleanups.pop()!();
    cleanups.pop()!();
    routeDragDrop({ type: "drop", paths: ["/2"], position: { x: 10, y: 10 } });
    expect(lower.onDrop).toHaveBeenCalledTimes(1);
  });
});

describe("useDropZone", () => {
  function Target({ onDrop }: { onDrop: (paths: string[]) => void }) {
    const { ref, over } = useDropZone<HTMLDivElement>(onDrop);
    return (
      <div
        ref={(el) => {
          if (el) el.getBoundingClientRect = () => new DOMRect(0, 0, 100, 100);
          ref(el);
        }}
        data-over={over ? "1" : "0"}
      />
    );
  }

  it("tracks the over flag and calls the latest callback while mounted", () => {
    const first = vi.fn();
    const latest = vi.fn();
    const { container, rerender, unmount } = render(<Target onDrop={first} />);
    const el = container.firstElementChild!;
    act(() => routeDragDrop({ type: "over", position: { x: 10, y: 10 } }));
    expect(el.getAttribute("data-over")).toBe("1");
    rerender(<Target onDrop={latest} />);
    act(() => routeDragDrop({ type: "drop", paths: ["/f"], position: { x: 10, y: 10 } }));
    expect(el.getAttribute("data-over")).toBe("0");
    expect(latest).toHaveBeenCalledWith(["/f"]);
    expect(first).not.toHaveBeenCalled();
    unmount();
    routeDragDrop({ type: "drop", paths: ["/g"], position: { x: 10, y: 10 } });
    expect(latest).toHaveBeenCalledTimes(1);
  });
});

describe("pathListText", () => {
  it.each([
    [["/a/b.txt"], "/a/b.txt "],
    [["/a/my file.txt", "/c"], '"/a/my file.txt" /c '],
    [["/tab\there"], '"/tab\there" '],
    [[], ""],
  ])("%j → %j", (paths, text) => {
    expect(pathListText(paths)).toBe(text);
  });
});
