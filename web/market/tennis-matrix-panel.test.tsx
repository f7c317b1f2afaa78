import { afterEach, describe, expect, it } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { fakeVenue } from "../testing/fake-venue";
import { clearWhatIfPrices, setWhatIfPrices, whatIfPriceOf } from "../ladder/what-if-prices";
import { UserSettingsProvider } from "../shell/user-settings";
import { setRelayTransportForTests } from "./live-relay";
import { spreadCentsOf, streamPrice, TennisMatrixContainer, type ActiveMarketsStore, type TennisMarket } from "./tennis-matrix-panel";

withFakeShell("m1:::marketView");
afterEach(() => setRelayTransportForTests(null));

const market: TennisMarket = {
  marketId: "0xm1",
  conditionId: "0xc1",
  eventId: "e1",
  question: "Roland Garros: Iga Swiatek vs Coco Gauff",
  runners: [
    { selectionId: "1", runnerName: "Iga Swiatek" },
    { selectionId: "2", runnerName: "Coco Gauff" },
  ],
};

function storeOf(runners: Record<string, object>, asList = false): ActiveMarketsStore & { keys: string[] } {
  const keys: string[] = [];
  return {
    keys,
    subscribe: (_cb, key) => {
      keys.push(String(key));
      return () => undefined;
    },
    // The window's store lists a market's runners; an index by selection id is read first when present.
    getSnapshot: () => ({ "0xm1": asList ? { runners: Object.entries(runners).map(([selectionId, r]) => ({ selectionId, ...r })) } : { runnerBySelectionId: runners } }),
  };
}

describe("prices for the model", () => {
  it.each([
    [{ best: { back: 0.61, lay: 0.63 } }, 0.62, 2],
    [{ bestBackBid: 0.612, bestLayBid: 0 }, 0.61, null],
    [{ best: { back: 0, lay: 0.643 } }, 0.645, null],
    [{ lastPriceTraded: 0.333 }, 0.335, null],
    [{}, 0, null],
  ])("%o", (runner, price, spread) => {
    expect(streamPrice(runner).price).toBeCloseTo(price, 12);
    expect(spreadCentsOf(runner)).toBe(spread);
  });

  it.each([false, true])("reads the two runners under their own keys and shows the panel (listed: %s)", (asList) => {
    const store = storeOf({ "1": { best: { back: 0.7, lay: 0.72 } }, "2": { best: { back: 0.28, lay: 0.3 } } }, asList);
    const view = render(<TennisMatrixContainer market={market} score={null} store={store} />);
    expect(store.keys).toEqual(["0xm1::1", "0xm1::2"]);
    expect(view.container.querySelector('[data-testid="tennis-matrix"]')!.getAttribute("data-state")).toBe("ready");
    expect(view.container.querySelector('[data-testid="tennis-surface"]')!.textContent).toBe("Clay");
  });

  it("fills in the relay's price while the stream has none, turned to the runners' order", async () => {
    const venue = fakeVenue();
    (venue.state.livescores as { prices: unknown[] }).prices.push({
      conditionId: "0xc1",
      reply: { priceA: 0.35, priceB: 0.67, p1: "Coco Gauff", p2: "Iga Swiatek", spreadCents: 1.5 },
    });
    setRelayTransportForTests(async (url) => {
      const a = await venue.handle({ method: "GET", url });
      return { ok: a.status === 200, status: a.status, text: async () => a.body, json: async () => JSON.parse(a.body) };
    });
    const view = render(<TennisMatrixContainer market={market} score={null} store={storeOf({})} />);
    expect(view.container.textContent).toBe("Waiting for market price…");
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    const rows = [...view.container.querySelectorAll("[data-whatif]")].map((e) => e.textContent);
    expect(view.container.querySelector('[data-testid="tennis-matrix"]')!.getAttribute("data-state")).toBe("ready");
    // Swiatek is the relay's second player: her price 0.67 is the first runner's.
    expect(rows[0]).toMatch(/^Iga Swiatek wins game1\.\d\d/);
    expect(venue.requestsTo("/price")).toHaveLength(1);
  });
});

describe("the panel in a window with settings", () => {
  it("turns the panel off with its close button", () => {
    const store = storeOf({ "1": { best: { back: 0.5, lay: 0.52 } }, "2": { best: { back: 0.48, lay: 0.5 } } });
    const view = render(
      <UserSettingsProvider>
        <TennisMatrixContainer market={market} score={null} store={store} />
      </UserSettingsProvider>,
    );
    act(() => (view.container.querySelector('button[title="Hide the tennis matrix"]') as HTMLButtonElement).click());
    expect(JSON.parse(window.localStorage.getItem("settings")!).tennis.matrixEnabled).toBe(false);
  });
});

describe("the ladders' what-if prices", () => {
  it("keeps one market's clamped, finite prices until cleared", () => {
    setWhatIfPrices({ marketId: "0xm1", prices: { a: 1.2, b: Number.NaN, c: 0.4 } });
    expect([whatIfPriceOf("0xm1", "a"), whatIfPriceOf("0xm1", "b"), whatIfPriceOf("0xm1", "c"), whatIfPriceOf("0xm2", "c")]).toEqual([
      1, null, 0.4, null,
    ]);
    setWhatIfPrices({ marketId: null, prices: { a: 0.5 } });
    expect(whatIfPriceOf("0xm1", "c")).toBeNull();
    setWhatIfPrices({ marketId: "0xm1", prices: { a: 0.5 } });
    clearWhatIfPrices();
    expect(whatIfPriceOf("0xm1", "a")).toBeNull();
  });
});
