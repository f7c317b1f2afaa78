import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import "../shell/translations";
import { act, cleanup, render } from "../shell/test-render";
import { UserSettingsContext, type UserSettingsValue } from "../shell/user-settings";
import { resetCryptoCachesForTest } from "../navigator/crypto-events";
import { CRYPTO_COINS, cryptoWindowBounds, cryptoWindowSlug } from "../navigator/crypto-markets";
import type { LiveSocket, SocketFactory } from "../navigator/live-data";
import { CryptoWindowPanel, openNextCryptoWindow, type CryptoWindowPanelProps, type OpenNextDeps } from "./crypto-window-panel";
import { panelWindowOf, precedingWindows, resetPanelResultsForTest, settleRetryMs } from "./crypto-window";

const btc = CRYPTO_COINS[0]!;
const T0 = Date.UTC(2026, 2, 3, 15, 0, 0); // a 15-minute boundary
type Rec = Record<string, unknown>;

function handSockets() {
  const open: LiveSocket[] = [];
  const socket: SocketFactory = () => {
    const s: LiveSocket = { readyState: 1, send: () => {}, close: () => {}, onopen: null, onmessage: null, onclose: null, onerror: null };
    open.push(s);
    queueMicrotask(() => s.onopen?.({}));
    return s;
  };
  const push = (symbol: string, value: number) =>
    open.forEach((s) => s.onmessage?.({ data: JSON.stringify({ topic: "crypto_prices_twap_sixty", payload: { symbol, value, timestamp: Date.now() } }) }));
  return { socket, push };
}

const eventOf = (slug: string, prices: [string, string], extra: Rec = {}) => ({
  slug,
  markets: [{ outcomes: '["Up","Down"]', outcomePrices: JSON.stringify(prices), clobTokenIds: '["u","d"]' }],
  ...extra,
});

// The venue's events by slug, and every request recorded.
function venue(events: Rec[]) {
  const asked: string[][] = [];
  const fetchEvents = vi.fn(async (slugs: string[]) => {
    asked.push(slugs);
    return events.filter((e) => slugs.includes(String(e.slug)));
  });
  return { asked, fetchEvents, events };
}

function settingsOf(crypto: Rec): UserSettingsValue {
  return { settings: { crypto }, updateSettings: vi.fn() } as unknown as UserSettingsValue;
}

const renderPanel = (props: CryptoWindowPanelProps, crypto: Rec = {}) =>
  render(
    <UserSettingsContext.Provider value={settingsOf(crypto)}>
      <CryptoWindowPanel {...props} />
    </UserSettingsContext.Provider>,
  );

const text = (c: HTMLElement, id: string) => c.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  resetCryptoCachesForTest();
  resetPanelResultsForTest();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("which slugs get a panel", () => {
  test.each([
    ["btc-updown-15m-" + T0 / 1000, "15m", T0],
    ["  BTC-UPDOWN-5m-" + T0 / 1000 + " ", "5m", T0],
    ["btc-updown-5m-" + (T0 / 1000 + 60), null, 0],
    ["btc-updown-1h-" + T0 / 1000, null, 0],
    ["abc-updown-15m-" + T0 / 1000, null, 0],
    ["solana-up-or-down-march-3-2026-9pm-et", "1h", Date.UTC(2026, 2, 4, 2)],
    ["bitcoin-up-or-down-on-march-3-2026", "1d", Date.UTC(2026, 2, 2, 17)],
    ["zec-up-or-down-march-3-2026-9pm-et", null, 0],
    ["bitcoin-up-or-down-february-30-2026-9pm-et", null, 0],
    ["bitcoin-will-rise", null, 0],
  ])("%s", (slug, windowId, start) => {
    const w = panelWindowOf(slug);
    expect(w?.windowId ?? null).toBe(windowId);
    if (w) expect(w.bounds.start).toBe(start);
  });

  test("an unaligned slug renders nothing", () => {
    const { container } = renderPanel({ slug: `btc-updown-5m-${T0 / 1000 + 60}`, fetchEvents: async () => [] });
    expect(container.innerHTML).toBe("");
  });
});

test("a running window shows who is ahead against the price to beat, its time left and the last eight results", async () => {
  vi.setSystemTime(T0 + 5 * 60_000);
  const slug = `btc-updown-15m-${T0 / 1000}`;
  const past = precedingWindows(panelWindowOf(slug)!);
  expect(past).toHaveLength(8);
  expect(past[0]!.bounds.end).toBe(T0);
  const v = venue([
    eventOf(slug, ["0.6", "0.4"], { eventMetadata: { priceToBeat: 100_000 } }),
    eventOf(past[0]!.slug, ["1", "0"]),
    eventOf(past[1]!.slug, ["0", "1"]),
    eventOf(past[2]!.slug, ["0.5", "0.5"]),
  ]);
  const { socket, push } = handSockets();
  const { container } = renderPanel({ slug, socket, fetchEvents: v.fetchEvents });
  await act(async () => vi.advanceTimersByTimeAsync(10));
  // One read for this window and its eight predecessors.
  expect(v.asked[0]).toEqual([slug, ...past.map((p) => p.slug)]);
  expect(text(container, "crypto-panel-target")).toBe("To beat $100,000.00");
  await act(async () => {
    push("btc/usd", 100_123.5);
    await vi.advanceTimersByTimeAsync(1_000);
  });
  expect(text(container, "crypto-panel-live")).toBe("Live $100,123.50");
  expect(text(container, "crypto-panel-direction")).toBe("▲ Up is ahead $123.50 (+0.12%)");
  expect(text(container, "crypto-panel-time")).toBe("Ends in 9:59");
  const dots = [...container.querySelectorAll('[data-testid="crypto-panel-last8"] [data-result]')].map((d) => d.getAttribute("data-result"));
  expect(dots).toEqual(["up", "down", "open", "open", "open", "open", "open", "open"]);
});

test("after the end it settles, then moves to the next window once, 5 s later, with auto-next on", async () => {
  const slug = `btc-updown-15m-${T0 / 1000}`;
  const nextSlug = cryptoWindowSlug(btc, "15m", cryptoWindowBounds("15m", T0 + 900_000))!;
  vi.setSystemTime(T0 + 900_000 - 40_000);
  const v = venue([eventOf(slug, ["0.7", "0.3"], { eventMetadata: { priceToBeat: 100 } }), eventOf(nextSlug, ["0.5", "0.5"])]);
  const openNext = vi.fn(async () => "opened" as const);
  const { container } = renderPanel({ slug, socket: handSockets().socket, fetchEvents: v.fetchEvents, openNext }, { autoNext: true });
  await act(async () => vi.advanceTimersByTimeAsync(15_000));
  // Looked up 30 s before the end.
  expect(v.asked.some((a) => a.length === 1 && a[0] === nextSlug)).toBe(true);
  await act(async () => vi.advanceTimersByTimeAsync(26_000));
  expect(text(container, "crypto-panel-result")).toBe("Settling…");
  expect(text(container, "crypto-panel-moving")).toBe("Moving to the next window in 4s");
  expect(openNext).not.toHaveBeenCalled();
  // The venue settles the window; the re-read 10 s after the end shows it.
  v.events[0] = eventOf(slug, ["1", "0"], { eventMetadata: { priceToBeat: 100, finalPrice: 104 } });
  await act(async () => vi.advanceTimersByTimeAsync(10_000));
  expect(openNext).toHaveBeenCalledTimes(1);
  expect((openNext.mock.calls[0] as unknown as [Rec])[0].slug).toBe(nextSlug);
  expect(text(container, "crypto-panel-result")).toBe("Up won");
  expect(text(container, "crypto-panel-closed")).toBe("Closed $104.00 vs $100.00 (+4.00%)");
  await act(async () => vi.advanceTimersByTimeAsync(60_000));
  expect(openNext).toHaveBeenCalledTimes(1);
});

test("a panel first shown after the end never moves by itself; by hand a missing next market says so", async () => {
  const slug = `btc-updown-15m-${T0 / 1000}`;
  vi.setSystemTime(T0 + 900_000 + 1_000);
  const v = venue([eventOf(slug, ["0", "1"])]);
  const openNext = vi.fn(async () => "opened" as const);
  const { container } = renderPanel({ slug, socket: handSockets().socket, fetchEvents: v.fetchEvents, openNext }, { autoNext: true });
  await act(async () => vi.advanceTimersByTimeAsync(20_000));
  expect(text(container, "crypto-panel-result")).toBe("Down won");
  expect(openNext).not.toHaveBeenCalled();
  await act(async () => {
    (container.querySelector('[data-testid="crypto-panel-next"]') as HTMLButtonElement).click();
    await vi.advanceTimersByTimeAsync(10);
  });
  expect(openNext).not.toHaveBeenCalled();
  expect(text(container, "crypto-panel-status")).toBe("The next market is not listed yet. Try again in a moment.");
});

test.each([
  [0, 10_000],
  [119_999, 10_000],
  [120_000, 30_000],
  [299_999, 30_000],
  [300_000, null],
  [-1, null],
])("%i ms after the end, an unsettled window is read again in %s ms", (since, wait) => {
  expect(settleRetryMs(T0 + since, T0)).toBe(wait);
});

test("an unsettled window is read again every 10 s after its end", async () => {
  const slug = `btc-updown-15m-${T0 / 1000}`;
  vi.setSystemTime(T0 + 900_000);
  const v = venue([eventOf(slug, ["0.5", "0.5"])]);
  renderPanel({ slug, socket: handSockets().socket, fetchEvents: v.fetchEvents });
  await act(async () => vi.advanceTimersByTimeAsync(10));
  const reads = () => v.asked.filter((a) => a.length === 1 && a[0] === slug).length;
  await act(async () => vi.advanceTimersByTimeAsync(30_000));
  expect(reads()).toBe(3);
});

describe("opening the next window", () => {
  const event = { id: "e2", slug: "btc-updown-15m-2", markets: [{ conditionId: "0xnext", slug: "btc-updown-15m-2" }] };
  const deps = (over: Partial<OpenNextDeps> = {}) => {
    const calls: string[] = [];
    let appearsAt = Infinity;
    const d: OpenNextDeps = {
      openMarketById: async (target, options) => (calls.push(`open ${target.conditionId} traded=${options.tradedStore}`), { marketId: "0xnext" }),
      focusMarketWindow: async () => (calls.push("focus"), false),
      openMarketWindow: async () => {
        calls.push("new window");
        appearsAt = Date.now() + 3_000;
      },
      windowExists: async () => Date.now() >= appearsAt,
      closeThisWindow: async () => void calls.push("close"),
      ...over,
    };
    return { d, calls };
  };

  test("opens the market without a traded store, waits for its window, then closes this one", async () => {
    const { d, calls } = deps();
    const done = openNextCryptoWindow(event, d);
    await vi.advanceTimersByTimeAsync(3_500);
    expect(await done).toBe("opened");
    expect(calls).toEqual(["open 0xnext traded=false", "focus", "new window", "close"]);
  });

  test("an open window is focused; a window that never appears fails after 12 s and this one stays", async () => {
    const focused = deps({ focusMarketWindow: async () => true, windowExists: async () => true });
    expect(await openNextCryptoWindow(event, focused.d)).toBe("opened");
    expect(focused.calls).toEqual(["open 0xnext traded=false", "close"]);

    const stuck = deps({ windowExists: async () => false });
    const done = openNextCryptoWindow(event, stuck.d);
    await vi.advanceTimersByTimeAsync(12_500);
    expect(await done).toBe("failed");
    expect(stuck.calls).not.toContain("close");
    expect(await openNextCryptoWindow({ markets: [] }, stuck.d)).toBe("missing");
  });
});
