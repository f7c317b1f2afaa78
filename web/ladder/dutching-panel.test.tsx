import { Profiler } from "react";
import { toast } from "react-toastify";
import { describe, expect, it, vi } from "vitest";
import { ActiveMarketsStoreContext } from "../live/active-markets-provider";
import { createActiveMarketsStore } from "../live/active-markets-store";
import { createPnlProjection } from "../positions/pnl";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider } from "../shell/user-settings";
import { DutchingPanel, type DutchingPanelProps } from "./dutching-panel";
import { makeLocationService } from "./money-formats";
import { OddsInput } from "./odds-input";
import { ServicesContext, type ServicesValue } from "./services-hub";
import { ticks } from "./ticks";

withFakeShell();

const tokens = (id: string) => ({ backRoute: { tokenId: `${id}Y` }, layRoute: { tokenId: `${id}N` } });
// Two-token runners on probabilities: "a" backs at 0.5 (decimal 2) and lays at 0.48, "b" backs at
// 0.25 (decimal 4) and lays at 0.24.
const runnerA = { selectionId: "a", runnerName: "Alpha", tickSize: 0.01, ...tokens("a"), state: { "0.5": { lay: 9 }, "0.51": { lay: 3 }, "0.48": { back: 7 }, "0.47": { back: 5 } }, best: { lay: 0.5, back: 0.48 }, highest: { lay: 0.51 }, lowest: { back: 0.47 }, lastPriceTraded: 0.5, wom: { back: 0.25, lay: 0.75 } };
const runnerB = { selectionId: "b", runnerName: "Beta", tickSize: 0.01, ...tokens("b"), state: { "0.25": { lay: 4 }, "0.24": { back: 2 } }, best: { lay: 0.25, back: 0.24 }, highest: { lay: 0.25 }, lowest: { back: 0.24 }, lastPriceTraded: 0.25, wom: { back: 0.75, lay: 0.25 } };
const market = { marketId: "m1", status: "OPEN", tickSize: 0.01, runners: [runnerA, runnerB] };

function mount({ settings = {}, props = {}, record = market }: { settings?: Record<string, unknown>; props?: Partial<DutchingPanelProps>; record?: Record<string, unknown> } = {}) {
  localStorage.setItem("settings", JSON.stringify(settings));
  const info = vi.spyOn(toast, "info").mockImplementation(() => 0);
  const error = vi.spyOn(toast, "error").mockImplementation(() => 0);
  const store = createActiveMarketsStore();
  store.publish({ m1: record });
  const placeBet = vi.fn(async () => ({ orderId: "o" }));
  const services = { betService: { placeBet }, soundService: {}, locationService: makeLocationService({ currencyCode: "USD" }) } as unknown as ServicesValue;
  let commits = 0;
  const view = render(
    <Profiler id="grid" onRender={() => void commits++}>
      <UserSettingsProvider>
        <ServicesContext.Provider value={services}>
          <ActiveMarketsStoreContext.Provider value={store}>
            <DutchingPanel currentMarket={record} selectedBetStake={{ value: 10 }} marketDefinitions={{ betStakePlan: "stake" }} whatIfProjection={createPnlProjection({ ticks })} {...props} />
          </ActiveMarketsStoreContext.Provider>
        </ServicesContext.Provider>
      </UserSettingsProvider>
    </Profiler>,
  );
  const $ = <T extends Element = HTMLElement>(sel: string) => view.container.querySelector(sel) as T;
  const $$ = (sel: string) => [...view.container.querySelectorAll<HTMLElement>(sel)];
  const click = (sel: string) => act(() => $(sel).click());
  const row = (id: string) => `.pm-grid-row[data-selection-id="${id}"]`;
  return { view, store, placeBet, info, error, $, $$, click, row, commits: () => commits };
}

function typeInto(input: HTMLInputElement, text: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    set.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const texts = (els: HTMLElement[]) => els.map((e) => e.textContent);

describe("the market grid", () => {
  it("paints the book from the store and repaints ticks without rendering", () => {
    const g = mount();
    const a = g.row("a");
    expect(texts(g.$$(`${a} .pm-grid-back .pm-grid-price`))).toEqual(["1.96", "2.00"]);
    expect(texts(g.$$(`${a} .pm-grid-lay .pm-grid-price`))).toEqual(["2.08", "2.13"]);
    expect(texts(g.$$(`${a} [data-cell="last"] span`))).toEqual(["2.00", "50%"]);
    expect(g.$(`${a} [data-cell="wom"]`).textContent).toBe("75.0%");
    expect(texts(g.$$('[data-wom]'))).toEqual(["50.0%", "50.0%"]);
    // strong colours on the best cell of each side only
    expect(g.$$(`${a} .pm-grid-back`).map((e) => e.style.background)).toEqual(["rgb(147, 197, 253)", "rgb(59, 130, 246)"]);
    const before = g.commits();
    act(() => g.store.publish({ m1: { ...market, runners: [{ ...runnerA, state: { "0.4": { lay: 1 } }, lastPriceTraded: 0.4 }, runnerB] } }));
    expect(texts(g.$$(`${a} .pm-grid-back .pm-grid-price`))).toEqual(["", "2.50"]);
    expect(texts(g.$$(`${a} [data-cell="last"] span`))).toEqual(["2.50", "40%"]);
    expect(g.commits()).toBe(before);
  });

  it("places the market stake at a clicked price, and refuses an empty cell", () => {
    const g = mount();
    g.click(`${g.row("b")} .pm-grid-back[data-cell="back-1"]`);
    expect(g.info).toHaveBeenCalledWith("Placing back bet: 10@4.0");
    expect(g.placeBet).toHaveBeenCalledTimes(1);
    const [request, args] = g.placeBet.mock.calls[0] as unknown as [Record<string, unknown>, Record<string, unknown>];
    expect(request).toMatchObject({ side: "back", price: 0.25, size: 10, displayTypedValue: 10, selectionId: "b", marketId: "m1" });
    expect(args).toMatchObject({ marketId: "m1", betStakePlan: "stake", confirmBetModal: false });
    g.click(`${g.row("b")} .pm-grid-back[data-cell="back-0"]`);
    expect(g.error).toHaveBeenCalledWith("No odd available");
    expect(g.placeBet).toHaveBeenCalledTimes(1);
  });

  it.each(["CLOSED", "SUSPENDED", "REMOVED"])("places nothing on a %s market", (status) => {
    const g = mount({ record: { ...market, status } });
    g.click(`${g.row("a")} .pm-grid-lay[data-cell="lay-0"]`);
    expect(g.placeBet).not.toHaveBeenCalled();
    expect(g.info).not.toHaveBeenCalled();
  });
});

// The price formats the settings offer (the first four) and the odds forms a stored setting may
// still hold, with the texts a probability of 0.5 and 0.25 fill.
const DISPLAY_TYPES = [
  ["impliedOdds", ["2.00", "4.0"]],
  ["decimal", ["2.00", "4.0"]],
  ["probability", ["2.00", "4.0"]],
  ["cents", ["2.00", "4.0"]],
  ["percentage", ["50.00%", "25.00%"]],
  ["fractional", ["1/1", "3/1"]],
  ["american", ["100", "300"]],
] as const;

describe("dutching and bookmaking", () => {
  it.each(DISPLAY_TYPES.flatMap(([type, filled]) => (["dutching", "bookmaking"] as const).map((mode) => [type, mode, filled] as const)))(
    "%s %s spreads 30 and places the venue's probabilities",
    async (type, mode, filled) => {
      const g = mount({ settings: { global: { priceDisplayType: type, oddsDisplayType: type, polymarketDisplayMigrated: true } } });
      g.click(`[data-mode-button="${mode}"]`);
      typeInto(g.$(".pm-grid-stake"), "30");
      g.click(".pm-grid-pick-all");
      const inputs = g.$$(".pm-odds-input input") as HTMLInputElement[];
      // a dutch fills the best back prices (a book's fill is checked with the centring below)
      if (mode === "dutching") expect(inputs.map((i) => i.value)).toEqual(filled);
      // type the same two prices for both modes, the way the user would in their own odds form
      inputs.forEach((input, i) => typeInto(input, filled[i]!));
      expect(texts(g.$$(".pm-grid-stake-out"))).toEqual(["$20", "$10"]);
      // each winner returns the same: 20 × 2 = 10 × 4 = 40, so a dutch wins 10 either way
      if (mode === "dutching") expect(texts(g.$$(".pm-grid-whatif"))).toEqual(["$10.00", "$10.00"]);
      else expect(texts(g.$$(".pm-grid-whatif"))).toEqual(["-$10.00", "-$10.00"]);
      g.click(".pm-grid-place");
      const side = mode === "dutching" ? "back" : "lay";
      const sent = g.placeBet.mock.calls.map((c) => (c as unknown[])[0] as Record<string, unknown>);
      expect(sent.map((r) => [r.side, r.selectionId, r.price, r.displayTypedValue])).toEqual([
        [side, "a", 0.5, 20],
        [side, "b", 0.25, 10],
      ]);
      // a lay's backer's stake costs its liability on a token runner: 20 × 1 and 10 × 3
      expect(sent.map((r) => r.size)).toEqual(mode === "dutching" ? [20, 10] : [20, 30].map((v) => expect.closeTo(v, 9)));
      expect(g.info.mock.calls.map((c) => c[0])).toEqual([`Placing ${side} bet: 20.00@${filled[0]}`, `Placing ${side} bet: 10.00@${filled[1]}`]);
      // placing clears the picks
      expect(g.$$(".pm-odds-input")).toHaveLength(0);
      expect((g.$$(".pm-grid-pick") as HTMLInputElement[]).map((c) => c.checked)).toEqual([false, false]);
    },
  );

  it("refuses to place with a picked runner lacking a price and keeps the picks", () => {
    const g = mount();
    g.click('[data-mode-button="dutching"]');
    g.click(`${g.row("a")} .pm-grid-pick`);
    g.click(`${g.row("b")} .pm-grid-pick`);
    typeInto(g.$(`${g.row("b")} .pm-odds-input input`), "");
    g.click(".pm-grid-place");
    expect(g.error).toHaveBeenCalledWith("Invalid stake or price");
    expect(g.placeBet).not.toHaveBeenCalled();
    expect(g.$$(".pm-odds-input")).toHaveLength(2);
  });

  it("lights a dutch green at or inside the book's edge and red beyond it", () => {
    const g = mount();
    g.click('[data-mode-button="dutching"]');
    g.click(`${g.row("a")} .pm-grid-pick`);
    const light = () => g.$(`${g.row("a")} [data-light]`).dataset.light;
    const input = g.$<HTMLInputElement>(`${g.row("a")} .pm-odds-input input`);
    typeInto(input, "1.96");
    expect(light()).toBe("green");
    typeInto(input, "2.10");
    expect(light()).toBe("red");
  });

  it("centres picked prices on request and hands the request back", () => {
    const setShouldCenter = vi.fn();
    const g = mount();
    g.click('[data-mode-button="bookmaking"]');
    g.click(`${g.row("a")} .pm-grid-pick`);
    expect(g.$<HTMLInputElement>(`${g.row("a")} .pm-odds-input input`).value).toBe("2.08");
    g.view.rerender(
      <UserSettingsProvider>
        <ServicesContext.Provider value={{ betService: { placeBet: g.placeBet }, soundService: {}, locationService: makeLocationService() } as unknown as ServicesValue}>
          <ActiveMarketsStoreContext.Provider value={g.store}>
            <DutchingPanel currentMarket={market} selectedBetStake={{ value: 10 }} shouldCenter setShouldCenter={setShouldCenter} />
          </ActiveMarketsStoreContext.Provider>
        </ServicesContext.Provider>
      </UserSettingsProvider>,
    );
    expect(setShouldCenter).toHaveBeenCalledWith(false);
  });
});

describe("redrawing", () => {
  const compare = (DutchingPanel as unknown as { compare: (a: DutchingPanelProps, b: DutchingPanelProps) => boolean }).compare;
  const base: DutchingPanelProps = { currentMarket: market, marketPnL: { a: 1, b: -2 }, selectedBetStake: { value: 10 } };
  it.each([
    // a tick hands a fresh market record and fresh figures of the same value
    [{ currentMarket: { ...market, runners: market.runners.map((r) => ({ ...r, lastPriceTraded: 0.3 })) }, marketPnL: { a: 1, b: -2 }, selectedBetStake: { value: 10 } }, true],
    [{ ...base, currentMarket: { ...market, runners: [runnerA] } }, false],
    [{ ...base, currentMarket: { ...market, runners: [{ ...runnerA, status: "WINNER" }, runnerB] } }, false],
    [{ ...base, marketPnL: { a: 1, b: -3 } }, false],
    [{ ...base, selectedBetStake: { value: 12 } }, false],
  ])("the same panel for %j: %s", (next, same) => expect(compare(base, next as DutchingPanelProps)).toBe(same));
});

describe("the odds field", () => {
  const list = ["1.50", "2.00", "2.50", "3.00"];
  function field(initial: string) {
    let value = initial;
    const view = render(<span />);
    const draw = () => view.rerender(<OddsInput acceptableValues={list} value={value} setValue={(v) => ((value = v), draw())} />);
    draw();
    const input = view.container.querySelector("input")!;
    const key = (k: string) => act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
    return { view, input, key, value: () => value };
  }

  it("takes odds shapes only, suggests, steps and snaps down on leaving", () => {
    const f = field("2.00");
    expect(document.activeElement).toBe(f.input);
    typeInto(f.input, "2x");
    expect(f.value()).toBe("2.00");
    typeInto(f.input, "2.");
    expect([...f.view.container.querySelectorAll("li")].map((l) => l.textContent)).toEqual(["2.00", "2.50"]);
    expect(f.input.getAttribute("aria-invalid")).toBe("true");
    f.key("ArrowDown");
    expect(f.value()).toBe("2.00");
    f.key("ArrowUp");
    expect(f.value()).toBe("2.50");
    typeInto(f.input, "2.9");
    act(() => f.input.blur());
    expect(f.value()).toBe("2.50");
    typeInto(f.input, "3.00");
    const [up, down] = [...f.view.container.querySelectorAll<HTMLButtonElement>(".pm-odds-step")];
    expect([up!.disabled, down!.disabled]).toEqual([true, false]);
    act(() => down!.click());
    expect(f.value()).toBe("2.50");
  });
});
