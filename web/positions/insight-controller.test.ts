import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeVenue, serveFakeVenue } from "../testing/fake-venue";
import { setHttpTransportsForTest } from "../account/venue-http";
import { createInsightController, readInsightParams, type InsightController } from "./insight-controller";
import { insightFetchers, insightRequest } from "./insight-request";
import { makeEnrichCaches } from "./enrichment";
import type { TradeRow } from "./insight-shared";

const COND = "0x" + "c".repeat(64);
const YES = "111";
const NO = "222";
const venue = fakeVenue();
let server: ReturnType<typeof serveFakeVenue>;
let restore: () => void;

beforeAll(() => {
  server = serveFakeVenue(venue);
  restore = setHttpTransportsForTest({ shell: (url, init) => fetch(url, { method: init.method, headers: init.headers }) });
});
afterAll(() => {
  restore();
  server.close();
});

const settle = async (rounds = 30) => {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
};

const holder = (w: string, amount: number) => ({ proxy_wallet: w, amount, name: "", pseudonym: `p-${w}`, outcome_index: 0 });
const trade = (i: number, over: object = {}) => ({
  proxy_wallet: `0xw${i % 7}`, side: "BUY", token_id: YES, condition_id: COND, size: 10 + i, price: 0.5,
  timestamp: 1_700_000_000 - i, transaction_hash: `0xt${i}`, slug: "the-slug", ...over,
});

function seed({ closed = false, trades = 0, slug = "the-slug" } = {}) {
  const s = venue.state.insight as Record<string, Record<string, unknown>>;
  s.holders![COND] = [
    { token_id: YES, holders: [holder("0xa", 50), holder("0xb", 40)] },
    { token_id: NO, holders: [holder("0xc", 30)] },
  ];
  s.markets![COND] = { tokens: [{ token_id: YES, price: 0.55, winner: false }, { token_id: NO, price: 0.45 }], closed, market_slug: slug };
  s.trades![COND] = Array.from({ length: trades }, (_, i) => trade(i));
}

const params = (extra = "") => readInsightParams(`#/marketInsight?market=m1&runner=r1&name=Sinner&cond=${COND}&yes=${YES}${extra}`);
let ctl: InsightController | undefined;
function make(extra = "") {
  const storage = new Map<string, string>();
  ctl = createInsightController({
    params: params(extra),
    request: insightRequest,
    fetchers: insightFetchers,
    caches: makeEnrichCaches(),
    labelOf: () => null,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
  });
  return ctl;
}
const holderReads = () => venue.requestsTo("/v2/holders").length;

beforeEach(() => {
  venue.reset();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"], now: 1_700_000_100_000 });
});
afterEach(() => {
  ctl?.dispose();
  ctl = undefined;
  vi.useRealTimers();
});

describe("window parameters", () => {
  it("start on activity only when asked, and fall back to one runner without a readable roster", () => {
    const cases: Array<[string, string, string[]]> = [
      ["&tab=activity", "activity", ["r1"]],
      ["&tab=Activity", "holders", ["r1"]],
      ["&roster=%5Bnot%20json", "holders", ["r1"]],
      [`&roster=${encodeURIComponent(JSON.stringify([{ i: "a", n: "A", c: COND, y: YES }, { i: "b", n: "B" }]))}`, "holders", ["a", "b"]],
    ];
    for (const [extra, tab, ids] of cases) {
      const p = params(extra);
      expect([p.tab, p.roster.map((r) => r.i)]).toEqual([tab, ids]);
    }
    expect(readInsightParams("#/marketInsight").roster).toEqual([{ i: "all", n: "Runner", c: undefined, y: undefined }]);
  });
});

describe("holders polling", () => {
  it("polls every 20 s while seen, stops while minimised, and on restore fetches at once only when due", async () => {
    seed();
    const c = make();
    await settle();
    expect(holderReads()).toBe(1);
    expect(c.holderList().entries.map((e) => [e.rank, e.wallet])).toEqual([[1, "0xa"], [2, "0xb"]]);
    await vi.advanceTimersByTimeAsync(20_000);
    await settle();
    expect(holderReads()).toBe(2);
    c.setVisibility({ minimized: true });
    await vi.advanceTimersByTimeAsync(120_000);
    await settle();
    expect(holderReads()).toBe(2);
    // Restored 140 s after the last read: read at once.
    c.setVisibility({ minimized: false });
    await settle();
    expect(holderReads()).toBe(3);
    // Hidden again for 5 s: the restore waits a full interval.
    c.setVisibility({ docHidden: true });
    await vi.advanceTimersByTimeAsync(5_000);
    c.setVisibility({});
    await settle();
    expect(holderReads()).toBe(3);
    await vi.advanceTimersByTimeAsync(19_999);
    await settle();
    expect(holderReads()).toBe(3);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(holderReads()).toBe(4);
  });

  it("shows the lay holders without a new read and closes the open detail", async () => {
    seed();
    const c = make();
    await settle();
    c.toggleDetail("0xA");
    await settle();
    expect(c.getSnapshot().detail?.wallet).toBe("0xA");
    c.setSide("lay");
    expect(c.getSnapshot().detail).toBeUndefined();
    expect(c.holderList().entries.map((e) => [e.wallet, e.side])).toEqual([["0xc", "lay"]]);
    expect(holderReads()).toBe(1);
  });

  it("runs no poll and opens no socket for a closed market, and does not ask its state again", async () => {
    seed({ closed: true });
    const c = make("&tab=activity");
    await settle();
    expect(c.liveFeed().enabled).toBe(false);
    expect(c.feeds()).toMatchObject({ holders: false, live: false, marketState: false });
    expect(venue.requestsTo("/v2/trades").length).toBe(0);
    c.setTab("holders");
    await vi.advanceTimersByTimeAsync(60_000);
    await settle();
    expect(holderReads()).toBe(0);
    expect(venue.requestsTo(`/markets/${COND}`).length).toBe(1);
  });
});

describe("activity", () => {
  const row = (i: number, over: Partial<TradeRow> = {}): TradeRow => ({
    wallet: `0xlive${i}`, name: "n", side: "back", direction: "BUY", price: 0.5, shares: 100, value: 50 + i, ts: 1_700_000_100 - i, tx: `0xl${i}`, ...over,
  });

  it("reads the last 500 trades on each connect, buffers live trades while minimised and shows them on restore", async () => {
    seed({ trades: 600 });
    const c = make("&tab=activity");
    await settle();
    expect(c.liveFeed()).toEqual({ enabled: true, slug: "the-slug", conditionId: COND, yesTokenId: YES });
    c.onConnect({ reconnect: false });
    await settle();
    expect(c.getSnapshot().feed?.length).toBe(500);
    expect(c.getSnapshot().coverage).toBe(1_700_000_000 - 499);
    expect(c.activityRows().rows.length).toBe(25);
    c.setVisibility({ minimized: true });
    expect(c.liveFeed().enabled).toBe(true);
    c.onTrade(row(0));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(c.getSnapshot().feed?.[0]?.tx).not.toBe("0xl0");
    c.setVisibility({});
    expect(c.getSnapshot().feed?.[0]?.tx).toBe("0xl0");
    c.onTrade(row(1, { ts: 1_700_000_200 }));
    await vi.advanceTimersByTimeAsync(119);
    expect(c.getSnapshot().feed?.[0]?.tx).toBe("0xl0");
    await vi.advanceTimersByTimeAsync(1);
    expect(c.getSnapshot().feed?.[0]?.tx).toBe("0xl1");
  });

  it("since start switches big trades on and back off, and stops reading at 10,000 rows", async () => {
    seed({ trades: 0 });
    const s = venue.state.insight as Record<string, Record<string, unknown>>;
    s.trades![COND] = Array.from({ length: 10_400 }, (_, i) => trade(i));
    const c = make("&tab=activity");
    await settle();
    c.onConnect({ reconnect: false });
    await settle();
    c.setHistoryMode(true);
    expect(c.getSnapshot().bigOn).toBe(true);
    for (let i = 0; i < 120 && !c.getSnapshot().history?.done; i++) {
      await settle(10);
      c.loadOlder();
    }
    const h = c.getSnapshot().history!;
    expect([h.capped, h.done, h.read]).toEqual([true, true, 10_100]);
    c.setHistoryMode(false);
    expect([c.getSnapshot().bigOn, c.getSnapshot().feed?.length]).toEqual([false, 500]);
    // Switched by the user meanwhile: left as the user set it.
    c.setHistoryMode(true);
    c.toggleBig();
    c.toggleBig();
    c.setHistoryMode(false);
    expect(c.getSnapshot().bigOn).toBe(true);
    // A hundred pages through the HTTP mock: slow on a busy machine.
  }, 30_000);
});
