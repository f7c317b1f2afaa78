import { expect, it, vi } from "vitest";
import { createMarketOpener, defaultMarketWindowWidth, marketFromMenu, type MarketWindowOpener } from "./market-opening";

const target = { id: "501", conditionId: "0xc0", question: "Arsenal vs Chelsea", clobTokenIds: '["11","12"]', outcomes: '["Arsenal","Chelsea"]' };
const event = { id: 77, title: "Arsenal vs Chelsea", slug: "epl-ars-che" };

it("opens a market's window once: a second open while it opens, and later ones, focus it", async () => {
  const open = new Set<string>();
  let finish: () => void = () => {};
  const opener: MarketWindowOpener = {
    isWindowOpen: vi.fn(async (label: string) => open.has(label)),
    focusWindow: vi.fn(async () => {}),
    openMarketWindow: vi.fn(({ market }) => new Promise<void>((ok) => (finish = () => (open.add(`${market.marketId}:::marketView`), ok())))),
  };
  const stored = new Map<string, string>();
  const openMarket = createMarketOpener(opener, { storage: { setItem: (k, v) => void stored.set(k, v) }, now: () => 1234 });
  const first = openMarket(target, event);
  const second = openMarket(target, event);
  await Promise.resolve();
  finish();
  expect(await Promise.all([first, second])).toEqual(["opened", "focused"]);
  expect(await openMarket(target, event)).toBe("focused");
  expect(opener.openMarketWindow).toHaveBeenCalledTimes(1);
  expect(opener.focusWindow).toHaveBeenCalledWith("0xc0:::marketView");
  const handOff = JSON.parse(stored.get("qv:pending-market:0xc0")!);
  expect([handOff.openedAt, handOff.market.runners, handOff.market.event.sourceEventIds]).toEqual([
    1234, [{ selectionId: "11", runnerName: "Arsenal", tokenId: "11" }, { selectionId: "12", runnerName: "Chelsea", tokenId: "12" }], ["77"],
  ]);
});

it("refuses a market without an id", () => {
  expect(marketFromMenu({ target: {}, event: null })).toBeNull();
});

it.each([
  [0, 262],
  [1, 262],
  [2, 516],
])("a market window for %d runners is %d px wide", (n, w) => expect(defaultMarketWindowWidth(n)).toBe(w));
