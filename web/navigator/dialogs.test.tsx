import { expect, it, test } from "vitest";
import { act, render } from "../shell/test-render";
import { Panel, clampOffset, useDraggable } from "./dialogs";

const VIEW = { width: 1000, height: 700 };
const BASE = { left: 300, top: 200, width: 400 };
it.each([
  ["inside the window", { x: 50, y: -30 }, { x: 50, y: -30 }],
  ["the top stays below the window's top", { x: 0, y: -500 }, { x: 0, y: -200 }],
  ["40 px stay reachable on the right", { x: 900, y: 0 }, { x: 660, y: 0 }],
  ["40 px stay reachable on the left", { x: -900, y: 0 }, { x: -660, y: 0 }],
  ["the header stays above the bottom", { x: 0, y: 900 }, { x: 0, y: 460 }],
])("a dragged dialog: %s", (_name, want, got) => expect(clampOffset(want, BASE, VIEW)).toEqual(got));

function Dragged() {
  const drag = useDraggable();
  return (
    <div ref={drag.ref} style={drag.style} data-testid="box">
      <Panel title="T" onClose={() => {}} onHeaderPointerDown={drag.onPointerDown} />
    </div>
  );
}

test("the header moves the dialog; its buttons do not", () => {
  render(<Dragged />);
  const header = document.querySelector('[data-testid="panel-header"]')!;
  const box = document.querySelector('[data-testid="box"]') as HTMLElement;
  const fire = (target: EventTarget, type: string, x: number, y: number) =>
    act(() => void target.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y })));
  fire(header, "pointerdown", 10, 10);
  fire(window, "pointermove", 110, 60);
  fire(window, "pointerup", 110, 60);
  expect(box.style.transform).toBe("translate(100px, 50px)");
  fire(window, "pointermove", 300, 300);
  expect(box.style.transform).toBe("translate(100px, 50px)");
  fire(header.querySelector("button")!, "pointerdown", 0, 0);
  fire(window, "pointermove", 50, 50);
  expect(box.style.transform).toBe("translate(100px, 50px)");
});
