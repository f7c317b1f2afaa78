import { afterEach, describe, expect, it, vi } from "vitest";
import { MainWindowContext, type MainWindowValue } from "./main-window";
import { act, cleanup, render } from "./test-render";
import { orderedActions, TitleBar, TitleBarProvider, useTitleBar, windowButtonsWidth, type TitleBarValue } from "./title-bar";
import { installFakeDesktop, type FakeDesktop } from "../testing/fake-desktop";
import { resetWindowClosingForTests } from "./window-close";
import { i18n } from "./translations";

let desk: FakeDesktop;
let bar: TitleBarValue;
function Probe() {
  bar = useTitleBar();
  return null;
}

function mount(label: string, os = "linux") {
  desk = installFakeDesktop({ label, monitors: [{ name: "A", x: 0, y: 0, width: 1920, height: 1080 }] });
  desk.shell.answers.set("os.os_type", () => os);
  desk.shell.answers.set("os.platform", () => os);
  const identity: MainWindowValue = {
    isMainWindow: label === "main",
    isMarketUndockWindow: label.includes(":::marketView"),
    alwaysOnTop: false,
    setAlwaysOnTop: () => {},
    currentWindow: label,
  };
  return render(
    <MainWindowContext.Provider value={identity}>
      <TitleBarProvider>
        <Probe />
        <TitleBar title="Fallback" />
      </TitleBarProvider>
    </MainWindowContext.Provider>,
  );
}

const flush = () => act(async () => {});
const controls = (c: HTMLElement) => [...c.querySelectorAll("[data-window-control]")].map((b) => b.getAttribute("data-window-control"));
const strip = (c: HTMLElement) => c.querySelector<HTMLElement>('[data-testid="resize-strip"]');

afterEach(() => {
  cleanup();
  desk?.remove();
  resetWindowClosingForTests();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("title-bar actions", () => {
  it("replaces an action with the same id in place and sorts by order, missing as 0", async () => {
    const { container } = mount("main");
    await flush();
    act(() => {
      bar.addAction({ id: "b", label: "B", order: 2 });
      bar.addAction({ id: "none", label: "None" });
      bar.addAction({ id: "a", label: "A", order: 1 });
      bar.addAction({ id: "b", label: "B2", order: 2 });
    });
    expect(bar.actions.map((a) => a.label)).toEqual(["B2", "None", "A"]);
    expect([...container.querySelectorAll('[data-testid="title-bar-actions"] button')].map((b) => b.textContent)).toEqual(["None", "A", "B2"]);
    expect(orderedActions([{ id: "toggle-market-collapse" }, { id: "x" }]).collapse?.id).toBe("toggle-market-collapse");
  });

  it("shows the screen's title, and the prop only while a screen set it empty", async () => {
    const { container } = mount("0x1:::marketView");
    await flush();
    const title = () => container.querySelector('[data-testid="title-bar-title"]')!.textContent;
    expect(title()).toBe("Quorvellan");
    act(() => bar.setTitle("A v B"));
    expect(title()).toBe("A v B");
    act(() => bar.setTitle(""));
    expect(title()).toBe("Fallback");
  });
});

describe("window buttons", () => {
  it.each([
    ["main", "linux", ["minimize", "maximize", "close"], "74px"],
    ["0x1:::marketView", "linux", ["minimize", "close"], "52px"],
    ["main", "macos", [], null],
  ])("in %s on %s", async (label, os, want, right) => {
    const { container } = mount(label, os);
    await flush();
    expect(controls(container)).toEqual(want);
    expect(strip(container)?.style.right ?? null).toBe(right);
    expect(desk.windows.get(label)!.decorations).toBe(os === "macos");
    expect(windowButtonsWidth(label === "main", os !== "macos")).toBe(right ? Number.parseInt(right) : 0);
  });

  it("toggles maximize and shows restore while maximized", async () => {
    const { container } = mount("main");
    await flush();
    const max = () => container.querySelector<HTMLButtonElement>('[data-window-control="maximize"]')!;
    expect(max().title).toBe(i18n.t("titlebar.maximize"));
    act(() => max().click());
    await flush();
    desk.shell.deliver("shell:resized", { width: 1920, height: 1080 });
    await flush();
    expect(desk.windows.get("main")!.maximized).toBe(true);
    expect(max().title).toBe("Restore");
  });

  it("starts a native move from the bar but not from its buttons", async () => {
    const { container } = mount("main");
    await flush();
    const down = (el: Element) => el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    act(() => void down(container.querySelector('[data-testid="title-bar-title"]')!));
    act(() => void down(container.querySelector('[data-window-control="minimize"]')!));
    expect(desk.ops.filter((o) => o.name === "start_dragging")).toHaveLength(1);
  });

  it("asks before the main window closes, and a busy close-all keeps the dialog", async () => {
    // The close-all budgets must not run out after the test, when the page is gone.
    vi.useFakeTimers();
    const { container } = mount("main");
    await flush();
    desk.shell.answers.set("stop_all_streams", () => new Promise(() => {}));
    act(() => container.querySelector<HTMLButtonElement>('[data-window-control="close"]')!.click());
    const dialog = () => container.querySelector<HTMLElement>('[data-testid="close-confirmation"]');
    expect(dialog()).not.toBeNull();
    expect(desk.windows.has("main")).toBe(true);
    act(() => container.querySelector<HTMLButtonElement>('[data-testid="confirm-close"]')!.click());
    await flush();
    expect(container.querySelector('[data-testid="confirm-close"]')!.textContent).toBe("Closing…");
    act(() => dialog()!.click());
    expect(dialog()).not.toBeNull();
  });

  it("opens the confirmation on the main window's close request event", async () => {
    const { container } = mount("main");
    await flush();
    act(() => desk.shell.deliver("show-close-confirmation", null));
    expect(container.querySelector('[data-testid="close-confirmation"]')).not.toBeNull();
    act(() => container.querySelector<HTMLElement>('[data-testid="close-confirmation"]')!.click());
    expect(container.querySelector('[data-testid="close-confirmation"]')).toBeNull();
  });

  it("requests a market window's close through its close handler", async () => {
    const { container } = mount("0x1:::marketView");
    await flush();
    act(() => container.querySelector<HTMLButtonElement>('[data-window-control="close"]')!.click());
    await flush();
    expect(desk.ops.filter((o) => o.name === "close").map((o) => o.label)).toEqual(["0x1:::marketView"]);
  });
});
