import { Profiler } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import "../shell/translations";
import { act, render, withFakeShell } from "../shell/test-render";
import { withFakeVenue } from "../testing/fake-venue";
import { CRYPTO_COINS, cryptoWindowBounds, cryptoWindowSlug, easternTime } from "./crypto-markets";
import { resetCryptoCachesForTest } from "./crypto-events";
import { resetTargetCacheForTest } from "./crypto-rows";
import { targetSlugs } from "./crypto-prices";
import { CryptoScreen } from "./crypto-screens";
import type { LiveSocket, SocketFactory } from "./live-data";

// The screens read through the fake venue; a busy machine answers later than the default second.
const WAIT = { timeout: 10_000 };

withFakeShell();
const venue = withFakeVenue();
const btc = CRYPTO_COINS[0]!;

// Sockets the test feeds by hand.
function handSockets() {
  const open: LiveSocket[] = [];
  const socket: SocketFactory = () => {
    const s: LiveSocket = { readyState: 1, send: () => {}, close: () => {}, onopen: null, onmessage: null, onclose: null, onerror: null };
    open.push(s);
    queueMicrotask(() => s.onopen?.({}));
    return s;
  };
  const push = (topic: string, symbol: string, value: number) =>
    open.forEach((s) => s.onmessage?.({ data: JSON.stringify({ topic, payload: { symbol, value, timestamp: Date.now() } }) }));
  return { socket, push };
}

const iso = (t: number) => new Date(t).toISOString();
const text = (el: Element | null | undefined) => el?.textContent ?? null;

beforeEach(() => {
  resetCryptoCachesForTest();
  resetTargetCacheForTest();
});
afterEach(() => vi.useRealTimers());

test("the up-or-down list paints live prices into its cells without rendering again, and shows the next window's start", async () => {
  // The screen moves on when its window ends: the clock runs from five minutes into a window, so
  // a real window ending while the test runs cannot move it.
  vi.useFakeTimers({ toFake: ["Date"], shouldAdvanceTime: true });
  vi.setSystemTime(cryptoWindowBounds("15m", Date.now()).start + 5 * 60_000);
  const b = cryptoWindowBounds("15m", Date.now());
  const slug = cryptoWindowSlug(btc, "15m", b)!;
  const event = {
    slug, title: "Bitcoin Up or Down", startTime: iso(b.start), endDate: iso(b.end), eventMetadata: { priceToBeat: 100_000 },
    markets: [{ outcomes: '["Up","Down"]', outcomePrices: '["0.61","0.39"]', clobTokenIds: '["u1","d1"]' }],
  };
  venue.script({ path: "/events", repeat: true, answers: [(r) => ({ body: r.url.searchParams.getAll("slug").includes(slug) ? [event] : [] })] });
  const { socket, push } = handSockets();
  const opened = vi.fn();
  let commits = 0;
  const { container } = render(
    <Profiler id="crypto" onRender={() => void commits++}>
      <CryptoScreen windowId="15m" onOpenMarket={opened} socket={socket} />
    </Profiler>,
  );
  const row = () => container.querySelector('[data-testid="crypto-row-btc"]');
  await vi.waitFor(() => expect(text(row()?.querySelector('[data-cell="market"]'))).toBe("Up 61¢Down 39¢"), WAIT);
  expect(row()!.querySelector('[data-cell="market"]')!.getAttribute("aria-label")).toBe("Open the BTC market (Up 61¢, Down 39¢)");
  expect(text(row()!.querySelector('[data-cell="toBeat"]'))).toBe("$100,000.00");
  // Coins without an event this window still get their row.
  expect(container.querySelectorAll("tbody tr")).toHaveLength(8);

  const before = commits;
  await act(async () => push("crypto_prices_twap_sixty", "btc/usd", 101_000));
  await vi.waitFor(() => expect(text(row()!.querySelector('[data-cell="price"]'))).toBe("$101,000.00"), WAIT);
  expect(text(row()!.querySelector('[data-cell="change"]'))).toBe("+1.00%");
  expect(commits).toBe(before);

  act(() => (row()!.querySelector('[data-cell="market"]') as HTMLButtonElement).click());
  expect(opened.mock.calls.map(([m, e]) => [m.clobTokenIds, e.slug])).toEqual([[["u1", "d1"], slug]]);

  act(() => [...container.querySelectorAll("button")].find((x) => x.textContent === "Next")!.click());
  await vi.waitFor(() => expect(text(row()?.querySelector('[data-cell="toBeat"]'))).toBe(`Set at ${easternTime(b.end)}`), WAIT);

  const search = container.querySelector('[data-testid="crypto-search"]') as HTMLInputElement;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(search, "zz");
    search.dispatchEvent(new Event("input", { bubbles: true }));
  });
  expect(text(container.querySelector('[data-testid="crypto-no-match"]'))).toBe("No coins match your search.");
});

test("a failed window read that found nothing offers a retry", async () => {
  venue.script({ path: "/events", repeat: true, answers: [{ status: 500, body: {} }] });
  const { container } = render(<CryptoScreen windowId="5m" onOpenMarket={() => {}} socket={handSockets().socket} />);
  await vi.waitFor(() => expect(text(container.querySelector('[data-testid="crypto-failed"]'))).toBe("Failed to load markets. Retry"), WAIT);
});

test("the targets list shows the nearest levels around the live price and opens their markets", async () => {
  const b = cryptoWindowBounds("1mo", Date.now());
  const slug = targetSlugs(btc, "monthly", b)[0]!;
  const month = new Date(b.start + 86_400_000).toLocaleString("en-US", { month: "long", timeZone: "America/New_York" });
  const m = (title: string, yes: string) => ({ groupItemTitle: title, clobTokenIds: '["a","b"]', outcomes: '["Yes","No"]', outcomePrices: `["${yes}","0"]` });
  const event = {
    slug, title: `What price will Bitcoin hit in ${month}?`, endDate: iso(b.end), startDate: iso(b.start),
    markets: [m("↑ $120k", "0.1"), m("↑ $110k", "0.3"), m("↓ $90k", "0.2")],
  };
  venue.script({ path: "/events", repeat: true, answers: [(r) => ({ body: r.url.searchParams.getAll("slug").includes(slug) ? [event] : [] })] });
  const { socket, push } = handSockets();
  const opened = vi.fn();
  const { container } = render(<CryptoScreen windowId="1mo" onOpenMarket={opened} socket={socket} />);
  const row = () => container.querySelector('[data-testid="crypto-target-btc"]');
  await vi.waitFor(() => expect(text(row()?.querySelector("button"))).toContain("3 levels"), WAIT);
  expect(text(row()!.querySelector('[data-cell="above"]'))).toBe("No level left above");
  await act(async () => push("crypto_prices", "btcusdt", 100_000));
  await vi.waitFor(() => expect(text(row()!.querySelector('[data-cell="above"]'))).toBe("$110,000 · 30¢"), WAIT);
  expect(row()!.querySelector('[data-cell="below"]')!.getAttribute("aria-label")).toBe("Open the market: BTC dips to $90,000? (Yes 20¢)");
  act(() => (row()!.querySelector('[data-cell="above"]') as HTMLButtonElement).click());
  expect(opened.mock.calls.map(([m, e]) => [m.groupItemTitle, e.slug])).toEqual([["↑ $110k", slug]]);
  // Coins of the period without an event are listed with nothing to open.
  expect(container.querySelectorAll("tbody tr")).toHaveLength(7);
});
