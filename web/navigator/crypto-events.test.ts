import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { fakeVenue, serveFakeVenue, routeShellFetchToTest } from "../testing/fake-venue";
import { CRYPTO_COINS, cryptoWindowBounds, cryptoWindowSlug } from "./crypto-markets";
import { PriceStore } from "./crypto-feeds";
import { captureOpenPrice, cryptoWindowLookup, fetchOpenPrice, priceToBeat, rememberOpenPrice, resetCryptoCachesForTest } from "./crypto-events";

const venue = fakeVenue();
let server: ReturnType<typeof serveFakeVenue>;
let restore: () => void;
beforeAll(() => {
  server = serveFakeVenue(venue);
  restore = routeShellFetchToTest();
});
afterAll(() => {
  restore();
  server.close();
});
beforeEach(() => {
  venue.reset();
  resetCryptoCachesForTest();
});

const btc = CRYPTO_COINS[0]!;
const start = Date.UTC(2026, 11, 1, 15, 0);
const bounds = cryptoWindowBounds("5m", start + 1);

describe("price to beat", () => {
  const store = new PriceStore();
  for (let t = start - 5_000; t < start + 5_000; t += 1_000) store.add("btc/usd@twap60", { value: 100 + (t - start) / 1000, ts: t });
  test.each([
    [100_000, 100],
    [149_999, 100],
    [150_000, null],
  ])("a 5m row %s ms after the start captures %s", (after, price) => {
    expect(captureOpenPrice({ coin: btc, windowId: "5m", bounds, event: {}, prices: store, now: start + after })).toBe(price);
  });

  test("the event's own value first, then the remembered price of the current window", () => {
    const slug = cryptoWindowSlug(btc, "5m", bounds)!;
    expect(priceToBeat({ eventMetadata: { priceToBeat: 7 } }, slug, true)).toBe(7);
    rememberOpenPrice(slug, 99);
    expect([priceToBeat({}, slug, true), priceToBeat({}, slug, false)]).toEqual([99, null]);
  });

  test("the open price is fetched with the window's variant and averaging; failures wait 10 s, at most 8", async () => {
    venue.script({ path: "/api/crypto/crypto-price", answers: [{ status: 500, body: {} }, { status: 200, body: { openPrice: 123.5 } }] });
    const slug = "s";
    const ask = (now: number) => fetchOpenPrice({ coin: btc, windowId: "5m", bounds, event: {}, slug, now });
    expect(await ask(start)).toBeNull();
    expect(await ask(start + 9_999)).toBeNull();
    expect(venue.requestsTo("/api/crypto/crypto-price")).toHaveLength(1);
    expect(await ask(start + 10_000)).toBe(123.5);
    expect(venue.requestsTo("/api/crypto/crypto-price")[0]!.query).toEqual({
      symbol: "BTC", eventStartTime: new Date(start).toISOString(), variant: "fiveminute", endDate: new Date(start + 300_000).toISOString(),
      twapEnabled: "true", twapLookbackSeconds: "60",
    });
    venue.script({ path: "/api/crypto/crypto-price", answers: [{ status: 500, body: {} }], repeat: true });
    for (let i = 0; i < 10; i++) await fetchOpenPrice({ coin: btc, windowId: "5m", bounds, event: {}, slug: "t", now: start + i * 10_000 });
    expect(venue.requestsTo("/api/crypto/crypto-price")).toHaveLength(2 + 8);
  });
});

describe("window lookup", () => {
  const open = (slug: string, extra = {}) => ({
    slug, startTime: new Date(start).toISOString(), endDate: new Date(start + 300_000).toISOString(),
    markets: [{ clobTokenIds: ["1", "2"] }], ...extra,
  });
  test("by slug first, then by series for the coins still missing; misses are cached", async () => {
    const slugs = CRYPTO_COINS.map((c) => cryptoWindowSlug(c, "5m", bounds));
    venue.script({ path: "/events", answers: [
      { body: [open(slugs[0]!), open(slugs[1]!, { markets: [{ clobTokenIds: ["1"] }] })] },
      { body: [open("eth-other", { series: [{ slug: "eth-up-or-down-5m" }] })] },
    ] });
    const first = await cryptoWindowLookup("5m", bounds, { now: start + 1 });
    expect(Object.keys(first.events).sort()).toEqual(["btc", "eth"]);
    expect(first.events.eth!.slug).toBe("eth-other");
    const [bySlug, bySeries] = venue.requestsTo("/events");
    expect(bySlug!.url.searchParams.getAll("slug")).toEqual(slugs);
    expect(bySeries!.url.searchParams.getAll("series_slug")).toHaveLength(7);
    expect(bySeries!.query).toMatchObject({ end_date_min: new Date(start + 150_000).toISOString(), end_date_max: new Date(start + 450_000).toISOString(), limit: "28" });
    await cryptoWindowLookup("5m", bounds, { now: start + 2 });
    expect(venue.requestsTo("/events")).toHaveLength(2);
  });
});
