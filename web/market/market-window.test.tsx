import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { askCloseGuard, resetWindowClosingForTests } from "../shell/window-close";
import { ClosePositionsWarningModal, flattenKeyPress, PingPill, useCloseGuard } from "./market-window";

const fake = withFakeShell("0xm1:::marketView");
beforeEach(() => {
  vi.useFakeTimers();
  resetWindowClosingForTests();
});
afterEach(() => {
  resetWindowClosingForTests();
  vi.useRealTimers();
});

const runnerWith = (yesShares: number) => ({ runnerInventory: { yesShares, noShares: 0 }, activeOrders: { unmatched: [] } });

function Guarded({ runners, skip = false }: { runners: unknown[]; skip?: boolean }) {
  const asking = useCloseGuard({ marketId: "0xm1", runners: () => runners, skip, expand: async () => {} });
  return asking ? <ClosePositionsWarningModal warning={asking.warning} onKeep={() => asking.answer(false)} onClose={() => asking.answer(true)} /> : null;
}

const dialog = () => document.querySelector('[data-testid="close-warning"]');
const button = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLButtonElement;
async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

describe("the close guard of a market window", () => {
  it.each([
    ["4.9 shares close without a warning", [runnerWith(4.9)], false, false],
    ["5 shares warn", [runnerWith(5)], false, true],
    ["5 shares with the warning turned off close", [runnerWith(5)], true, false],
  ])("%s", async (_, runners, skip, warns) => {
    render(<Guarded runners={runners} skip={skip} />);
    let answer: boolean | null = null;
    void askCloseGuard().then((yes) => (answer = yes));
    await flush();
    expect(!!dialog()).toBe(warns);
    expect(answer).toBe(warns ? null : true);
    if (warns) expect(document.querySelector('[data-testid="close-warning-text"]')?.textContent).toBe("Closing won't sell your 5 shares. They stay open on Polymarket.");
  });

  it("ignores Close anyway for 350 ms after the dialog opens, then closes", async () => {
    render(<Guarded runners={[runnerWith(8)]} />);
    let answer: boolean | null = null;
    void askCloseGuard().then((yes) => (answer = yes));
    await flush();
    expect(document.activeElement).toBe(button("close-warning-keep"));
    await act(async () => void vi.advanceTimersByTime(349));
    act(() => button("close-warning-close").click());
    await flush();
    expect([answer, !!dialog(), button("close-warning-close").disabled]).toEqual([null, true, true]);
    await act(async () => void vi.advanceTimersByTime(1));
    act(() => button("close-warning-close").click());
    await flush();
    expect([answer, !!dialog()]).toEqual([true, false]);
  });

  it("keeps the window open on Keep open or Escape", async () => {
    for (const how of ["button", "escape"]) {
      resetWindowClosingForTests();
      const r = render(<Guarded runners={[runnerWith(8)]} />);
      let answer: boolean | null = null;
      void askCloseGuard().then((yes) => (answer = yes));
      await flush();
      if (how === "button") act(() => button("close-warning-keep").click());
      else act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
      await flush();
      expect([how, answer, !!dialog()]).toEqual([how, false, false]);
      r.unmount();
    }
  });
});

describe("the ping pill", () => {
  const pill = () => document.querySelector('[data-testid="ping-pill"]')?.textContent;
  const ping = (ms: unknown) => act(() => fake.shell.deliver("stream-ping//main", ms));

  it("shows the middle of the last three pings, clears on a reconnect and shows slow orders for 3 s", async () => {
    render(<PingPill />);
    await flush();
    ping(40);
    expect(pill()).toBe("40ms");
    ping(900);
    ping(60);
    expect(pill()).toBe("60ms");
    expect(document.querySelector('[data-testid="rest-ping"]')?.getAttribute("data-tone")).toBe("blue");
    act(() => fake.shell.deliver("stream-reconnecting//main", null));
    expect(pill()).toBe("");
    act(() => void window.dispatchEvent(new CustomEvent("pm-order-latency", { detail: { ms: 6200, timedOut: false } })));
    expect(pill()).toBe("⇄ 6.2s");
    await act(async () => void vi.advanceTimersByTime(2_999));
    expect(pill()).toBe("⇄ 6.2s");
    await act(async () => void vi.advanceTimersByTime(1));
    expect(pill()).toBe("");
  });
});

describe("the flatten shortcut", () => {
  it.each([
    [{ active: true, flattenMarket: { on: true, key: "F" } }, "f", { on: true }],
    [{ active: true, flattenMarket: { on: false, key: "f" } }, "f", { on: false }],
    [{ active: true, flattenMarket: { on: true, key: "f" } }, "g", null],
    [{ active: false, flattenMarket: { on: true, key: "f" } }, "f", null],
    [{ active: true }, "f", null],
  ])("%j with %s", (shortcuts, key, expected) => expect(flattenKeyPress(shortcuts, key)).toEqual(expected));
});
