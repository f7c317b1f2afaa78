import { describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { ActiveMarketsStoreContext } from "../live/active-markets-provider";
import { createActiveMarketsStore } from "../live/active-markets-store";
import { MarketContext, MarketStaticContext } from "../live/market-provider";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider } from "../shell/user-settings";
import { registerClobWarmup } from "./clob-warmup";
import { LadderStrip } from "./ladder-strip";
import { RUNNER_DRAG_TYPE } from "./ladder-strip-model";
import { ServicesProvider, TradingSessionContext } from "./services-hub";
import { BetStakesProvider } from "./stake-store";

withFakeShell("0xm1:::marketView");
vi.mock("./clob-warmup", () => ({ registerClobWarmup: vi.fn(() => () => {}) }));

const runner = (id: string, name: string) => ({ selectionId: id, runnerName: name, tickSize: 0.01, backRoute: { tokenId: `${id}Y` }, layRoute: { tokenId: `${id}N` } });
const MARKET = { marketId: "0xm1", status: "OPEN", marketName: "Winner", event: { name: "Final" }, runners: [runner("a", "Alpha"), runner("b", "Beta"), runner("c", "Gamma")] };

let shown: string[] = [];
let stakeMemory: Record<string, unknown> = {};
function Market({ initial, pnl, children }: { initial: string[]; pnl: Record<string, number> | null; children: React.ReactNode }) {
  const [byMarket, setByMarket] = useState<Record<string, string[]>>({ "0xm1": initial });
  const [memory, setMemory] = useState<Record<string, unknown>>({ "0xm1::b": 2 });
  shown = byMarket["0xm1"] ?? [];
  stakeMemory = memory;
  const stat = {
    marketId: "0xm1",
    displayedRunnerIds: shown,
    displayedRunnerIdsByMarket: byMarket,
    setDisplayedRunnerIdsByMarket: setByMarket,
    runnerSelectedBetStakeByMarket: memory,
    setRunnerSelectedBetStakeByMarket: setMemory,
    resolveRunnerBetStakePlan: () => "stake",
    setRunnerBetStakePlan: () => {},
  };
  return (
    <MarketStaticContext.Provider value={stat as never}>
      <MarketContext.Provider value={{ ...stat, marketPnL: pnl } as never}>{children}</MarketContext.Provider>
    </MarketStaticContext.Provider>
  );
}

// Reports `width` as the strip's width to every observer.
function observeWidth(width: number) {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(private cb: ResizeObserverCallback) {}
      observe() {
        this.cb([{ contentRect: { width } } as ResizeObserverEntry], this as never);
      }
      disconnect() {}
    },
  );
}

async function mount({ initial = ["a", "b"], settings = {}, pnl = null, signedIn = false }: { initial?: string[]; settings?: Record<string, unknown>; pnl?: Record<string, number> | null; signedIn?: boolean } = {}) {
  localStorage.setItem("settings", JSON.stringify(settings));
  const store = createActiveMarketsStore();
  store.publish({ "0xm1": MARKET });
  const hooks = { onWindowResize: vi.fn(), onDynamicWindowResize: vi.fn() };
  const session = signedIn ? { walletAddress: "0xabc", tradingAuth: { signerAddress: "0xdef" } } : {};
  const view = render(
    <UserSettingsProvider>
      <TradingSessionContext.Provider value={session}>
        <ServicesProvider loadModule={() => new Promise(() => {})}>
          <ActiveMarketsStoreContext.Provider value={store}>
            <BetStakesProvider>
              <Market initial={initial} pnl={pnl}>
                <LadderStrip shouldCenter={false} setShouldCenter={() => {}} selectedBetStake={{ id: 0, value: 5 }} {...hooks} />
              </Market>
            </BetStakesProvider>
          </ActiveMarketsStoreContext.Provider>
        </ServicesProvider>
      </TradingSessionContext.Provider>
    </UserSettingsProvider>,
  );
  await act(async () => {});
  const card = (id: string) => view.container.querySelector<HTMLElement>(`[data-testid="market-ladder"][data-selection="${id}"]`)!;
  const click = (el: Element | null | undefined) => act(() => (el as HTMLElement).click());
  const menuItem = (name: string) => [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((b) => b.textContent?.startsWith(name));
  return { view, hooks, card, click, menuItem };
}

describe("the ladder strip", () => {
  it("adds, removes and replaces runners through its cards", async () => {
    const { card, click, menuItem, hooks } = await mount();
    expect(shown).toEqual(["a", "b"]);
    await click(card("a").querySelector('button[title="Add Runner"]'));
    await click(menuItem("Gamma"));
    expect(shown).toEqual(["a", "b", "c"]);
    expect(hooks.onWindowResize).toHaveBeenLastCalledWith(3);
    // Every runner is shown: no card offers to add one.
    expect(card("a").querySelector('button[title="Add Runner"]')).toBeNull();
    await click(card("b").querySelector('button[title="Remove Runner"]'));
    expect(shown).toEqual(["a", "c"]);
    expect(hooks.onWindowResize).toHaveBeenLastCalledWith(2);
    // A runner not shown takes the card's place; a shown one swaps with it.
    await click(card("a").querySelector(".pm-runner-title span, .pm-runner-title"));
    await click(menuItem("Beta"));
    expect(shown).toEqual(["b", "c"]);
    await click(card("b").querySelector(".pm-runner-title span, .pm-runner-title"));
    await click(menuItem("Gamma"));
    expect(shown).toEqual(["c", "b"]);
    // Without dynamic widths the window is not asked to follow.
    expect(hooks.onDynamicWindowResize).not.toHaveBeenCalled();
  });

  it("moves a card dropped on the strip to the place it was dropped at", async () => {
    const { view, card } = await mount({ initial: ["a", "b", "c"] });
    const strip = view.container.querySelector<HTMLElement>('[data-droppable="ladder-droppable"]')!;
    for (const [i, id] of ["a", "b", "c"].entries()) card(id).getBoundingClientRect = () => ({ left: i * 104, width: 100 }) as DOMRect;
    const drag = (type: string, id: string, clientX: number) => {
      const e = new Event(type, { bubbles: true, cancelable: true });
      const data = new Map([[RUNNER_DRAG_TYPE, id]]);
      Object.assign(e, { clientX, dataTransfer: { types: [...data.keys()], getData: (t: string) => data.get(t) ?? "", dropEffect: "none" } });
      act(() => void strip.dispatchEvent(e));
      return e;
    };
    // The header is the handle: it carries the card's id.
    const set = vi.fn();
    const start = Object.assign(new Event("dragstart", { bubbles: true }), { dataTransfer: { setData: set, effectAllowed: "" } });
    act(() => void card("c").querySelector(".pm-runner-header")!.dispatchEvent(start));
    expect(set).toHaveBeenCalledWith(RUNNER_DRAG_TYPE, "c");
    expect(drag("dragover", "c", 10).defaultPrevented).toBe(true);
    drag("drop", "c", 10);
    expect(shown).toEqual(["c", "a", "b"]);
    drag("drop", "c", 300);
    expect(shown).toEqual(["a", "b", "c"]);
  });

  it("shares the strip's width between the cards and asks the window to follow an added or removed card", async () => {
    observeWidth(404);
    const { card, click, menuItem, hooks } = await mount({ settings: { marketGlobal: { dynamicLadderWidth: true } } });
    expect(card("a").querySelector<HTMLElement>(".pm-runner-card")!.style.width).toBe("200px");
    await click(card("a").querySelector('button[title="Add Runner"]'));
    await click(menuItem("Gamma"));
    expect(hooks.onDynamicWindowResize).toHaveBeenLastCalledWith(204);
    // Three cards in the same 404 px: (404 − 8) / 3 each.
    expect(card("c").querySelector<HTMLElement>(".pm-runner-card")!.style.width).toBe("132px");
    await click(card("c").querySelector('button[title="Remove Runner"]'));
    expect(hooks.onDynamicWindowResize).toHaveBeenLastCalledWith(-136);
    vi.unstubAllGlobals();
  });

  it("shows no card for a listed runner that the market does not have", async () => {
    const { view } = await mount({ initial: ["a", "z", "b"] });
    expect([...view.container.querySelectorAll<HTMLElement>('[data-testid="market-ladder"]')].map((c) => c.dataset.selection)).toEqual(["a", "b"]);
  });

  it("hands each card its P&L and its if-loses P&L over all the market's runners", async () => {
    const { card } = await mount({ initial: ["a", "b"], pnl: { a: 12, b: -5, c: -5 } });
    expect(card("a").querySelector(".pm-runner-pnl")!.textContent).toContain("12.00");
    expect(card("a").querySelector(".pm-if-loses")?.textContent).toContain("5.00");
    // Beta's other runners disagree, so it has no single if-loses figure.
    expect(card("b").querySelector(".pm-if-loses")).toBeNull();
  });

  it("remembers a stake chosen on a card under the market and runner, a preset by its id", async () => {
    localStorage.setItem("betStakes", JSON.stringify([{ id: 0, value: 2 }, { id: 1, value: 5 }, { id: 2, value: 10 }]));
    const { card, click } = await mount({ settings: { marketGlobal: { selectBetStakeLadder: true } } });
    const chosen = (id: string) => card(id).querySelector('[data-testid="stake-buttons"] [aria-pressed="true"]')?.textContent;
    // Beta's remembered preset is shown; Alpha follows the market's stake.
    expect([chosen("a"), chosen("b")]).toEqual(["2", "10"]);
    await click([...card("a").querySelectorAll('[data-testid="stake-buttons"] button')].find((b) => b.textContent === "5"));
    expect(stakeMemory).toEqual({ "0xm1::b": 2, "0xm1::a": 1 });
    expect(chosen("a")).toBe("5");
  });

  it.each([
    ["keeps the order connection warm with the first shown runner while it can trade", true, ["b", "a"], ["bY"]],
    ["does not warm it signed out", false, ["b", "a"], []],
  ])("%s", async (_, signedIn, initial, tokens) => {
    vi.mocked(registerClobWarmup).mockClear();
    await mount({ signedIn, initial });
    expect(vi.mocked(registerClobWarmup).mock.calls.map((c) => c[0])).toEqual(tokens);
  });
});
