import { afterEach, describe, expect, it, vi } from "vitest";
import { ModalHost, ModalProvider, useModal, type ModalValue } from "./modal";
import { act, cleanup, render } from "./test-render";

let api: ModalValue;
function Probe() {
  api = useModal();
  return null;
}

function First({ who }: { who: string }) {
  return <p data-testid="first">first {who}</p>;
}
function Second() {
  return (
    <div>
      <div className="handle" data-testid="handle">drag me</div>
      <button type="button">ok</button>
    </div>
  );
}

function mount() {
  return render(
    <ModalProvider>
      <Probe />
      <ModalHost />
    </ModalProvider>,
  );
}

const backdrop = (c: HTMLElement) => c.querySelector('[aria-hidden="true"].bg-black\\/40');

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("useModal", () => {
  it("throws outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useModal must be used within a ModalProvider");
  });

  it("starts closed with the backdrop choice on", () => {
    mount();
    expect(api.isOpen).toBe(false);
    expect(api.blurBackground).toBe(true);
    expect(api.componentProps).toEqual({});
  });

  it("a second open replaces the first; close keeps the last backdrop choice", () => {
    const { container } = mount();
    act(() => api.openModal({ Component: First, componentProps: { who: "A" } }));
    expect(container.querySelector('[data-testid="first"]')?.textContent).toBe("first A");
    expect(backdrop(container)).not.toBeNull();
    act(() => api.openModal({ Component: Second, blurBackground: false }));
    expect(container.querySelector('[data-testid="first"]')).toBeNull();
    expect(container.querySelector('[role="dialog"] button')).not.toBeNull();
    expect(backdrop(container)).toBeNull();
    expect(api.componentProps).toEqual({});
    act(() => api.closeModal());
    expect(container.querySelector('[role="dialog"]')).toBeNull();
    expect(api.isOpen).toBe(false);
    expect(api.blurBackground).toBe(false);
    expect(api.componentProps).toEqual({});
  });

  it("Escape and a click outside the panel close it; a click inside does not", () => {
    const { container } = mount();
    act(() => api.openModal({ Component: Second }));
    const button = container.querySelector<HTMLButtonElement>('[role="dialog"] button')!;
    expect(document.activeElement).toBe(button);
    act(() => {
      button.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      button.click();
    });
    expect(api.isOpen).toBe(true);
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(api.isOpen).toBe(false);

    act(() => api.openModal({ Component: Second }));
    const scroller = container.querySelector<HTMLElement>(".overflow-y-auto")!;
    act(() => {
      scroller.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      scroller.click();
    });
    expect(api.isOpen).toBe(false);
  });

  it("drags the panel only from an element with the class handle", () => {
    const { container } = mount();
    act(() => api.openModal({ Component: Second }));
    const panel = container.querySelector<HTMLElement>('[role="dialog"]')!;
    const press = (el: Element, type: string, x: number, y: number) =>
      act(() => {
        const ev = new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 });
        Object.defineProperty(ev, "pointerId", { value: 1 });
        el.dispatchEvent(Object.assign(ev));
      });
    // jsdom has no PointerEvent constructor; React listens to the pointer event names.
    press(container.querySelector("button")!, "pointerdown", 10, 10);
    press(panel, "pointermove", 50, 50);
    expect(panel.style.transform).toBe("");
    press(panel, "pointerup", 50, 50);
    press(container.querySelector('[data-testid="handle"]')!, "pointerdown", 10, 10);
    press(panel, "pointermove", 40, 25);
    expect(panel.style.transform).toBe("translate(30px, 15px)");
    press(panel, "pointerup", 40, 25);
    press(panel, "pointermove", 90, 90);
    expect(panel.style.transform).toBe("translate(30px, 15px)");
  });
});
