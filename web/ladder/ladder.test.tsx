import { afterEach, describe, expect, it, vi } from "vitest";
import { toast } from "react-toastify";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider, useUserSettings } from "../shell/user-settings";
import { ActiveMarketsStoreContext } from "../live/active-markets-provider";
import { createActiveMarketsStore } from "../live/active-markets-store";
import { AccountContext, type AccountValue } from "../live/account-provider";
import { tradedStore } from "../live/traded";
import { Ladder } from "./ladder";
import * as painter from "./painter";
import { ticks } from "./ticks";
import { LadderMarketContext, RunnerBetStakesContext, type LadderMarketValue } from "./ladder-market";
import { ServicesProvider, TradingSessionContext } from "./services-hub";
import * as stubs from "./trading-services";
import type { BetService, TradingServicesModule } from "./trading-services";

withFakeShell("main");

// The rows painter still paints; the test reads what it was asked to draw.
vi.mock("./painter", async (original) => {
  const real = await original<typeof import("./painter")>();
  return { ...real, paintLadder: vi.fn(real.paintLadder) };
});
type Painted = { rows: painter.LadderRows; maxTraded?: number; flashAt?: (price: number) => unknown };
const lastPaint = () => (vi.mocked(painter.paintLadder).mock.calls.at(-1)?.[1] ?? null) as unknown as Painted | null;
const paintedRow = (painted: Painted, price: number) => Array.from({ length: painted.rows.length }, (_, i) => painted.rows.rowAt(i)).find((r) => r?.price === price);

const ROW = 20;
// Columns of 28 px (the 120 px fallback width over five columns, at the 28 px minimum):
// history, pnl, lay, center, back.
const COLUMN_X = { history: 0, pnl: 28, lay: 56, center: 84, back: 112 };

const runner = (over: Record<string, unknown> = {}) => ({
  selectionId: "7",
  id: "7",
  tickSize: 0.01,
  backRoute: { tokenId: "Y", routeType: "yes_token" },
  layRoute: { tokenId: "N", routeType: "no_token" },
  best: { back: 0.5, lay: 0.52 },
  state: { "0.5": { back: 100 }, "0.52": { lay: 80 } },
  activeOrders: { unmatched: [], matched: [] },
  ...over,
});

// Counts paints by the header canvas's context, which every paint asks for once (an unchanged
// header is then left as it is).
function recordCanvases() {
  const asks = new Map<HTMLCanvasElement, number>();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    const canvas = this;
    asks.set(canvas, (asks.get(canvas) ?? 0) + 1);
    return new Proxy(
      {},
      {
        get: (_t, name) => (name === "canvas" ? canvas : () => {}),
        set: () => true,
      },
    ) as never;
  });
  return { paints: () => asks.get(document.querySelector<HTMLCanvasElement>(".pm-ladder-header")!) ?? 0 };
}

// Hands the test the settings writer of the tree it is mounted in.
let writeSettings: ((path: string, value?: unknown) => void) | null = null;
function SettingsWriter() {
  writeSettings = useUserSettings().updateSettings;
  return null;
}

async function mount({ settings = {}, runners = [runner()], stake = 10, status = "OPEN", main = true, funds = null }: { settings?: Record<string, unknown>; runners?: Record<string, unknown>[]; stake?: number; status?: string; main?: boolean; funds?: Record<string, unknown> | null } = {}) {
  localStorage.setItem("settings", JSON.stringify(settings));
  const bet = {
    replaceBet: vi.fn(async () => null),
    updateBet: vi.fn(async () => null),
    cancelPendingBetsStream: vi.fn(() => []),
    updatePendingBetsStream: vi.fn(() => []),
    isReadOnly: false,
    placeBet: vi.fn(async () => ({ success: true })),
    cancelBet: vi.fn(async () => [{ success: true }]),
    placeMarketSuspendedBet: vi.fn(() => null),
    placeHedge: vi.fn(async () => null),
    warmOrderPlacement: vi.fn(async () => {}),
  } satisfies BetService;
  const module = { ...stubs, makeBetService: () => bet } as unknown as TradingServicesModule;
  const store = createActiveMarketsStore();
  const publish = (rs: Record<string, unknown>[], over: Record<string, unknown> = {}) =>
    store.publish({ m1: { marketId: "m1", status, runners: rs, ...over } });
  publish(runners);
  const market: LadderMarketValue = { marketId: "m1", tickSize: 0.01, definitions: { betStakePlan: "stake", minOrderSize: 5 }, isMainWindow: main };
  const account = { accountFunds: funds } as AccountValue;
  const view = render(
    <UserSettingsProvider>
      <SettingsWriter />
      <AccountContext.Provider value={account}>
      <TradingSessionContext.Provider value={{ walletAddress: "0xabc", tradingAuth: { signerAddress: "0xdef" } }}>
        <ServicesProvider loadModule={async () => module}>
          <ActiveMarketsStoreContext.Provider value={store}>
            <LadderMarketContext.Provider value={market}>
              <RunnerBetStakesContext.Provider value={{ runnerSelectedBetStake: { id: 0, value: stake } }}>
                <div style={{ height: 400 }}>
                  <Ladder selectionId="7" />
                </div>
              </RunnerBetStakesContext.Provider>
            </LadderMarketContext.Provider>
          </ActiveMarketsStoreContext.Provider>
        </ServicesProvider>
      </TradingSessionContext.Provider>
      </AccountContext.Provider>
    </UserSettingsProvider>,
  );
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
  const rowsArea = view.container.querySelector<HTMLElement>(".pm-ladder-rows")!;
  // The default ladder runs up from 0.01 at row 0, so price p sits on row round(p × 100) − 1.
  const rowOf = (price: number) => Math.round(price * 100) - 1;
  const click = (column: keyof typeof COLUMN_X, price: number, dy = ROW / 2) => {
    const at = { clientX: COLUMN_X[column] + 5, clientY: rowOf(price) * ROW + dy, bubbles: true, button: 0 };
    act(() => {
      rowsArea.dispatchEvent(new MouseEvent("mouseenter", at));
      rowsArea.dispatchEvent(new MouseEvent("mousedown", at));
      document.dispatchEvent(new MouseEvent("mouseup", at));
      rowsArea.dispatchEvent(new MouseEvent("click", at));
    });
  };
  return { bet, store, publish, click, rowsArea, view };
}

afterEach(() => vi.useRealTimers());
const FAKED = ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "performance", "requestAnimationFrame", "cancelAnimationFrame", "Date"] as ("setTimeout" | "clearTimeout" | "setInterval" | "clearInterval" | "performance" | "requestAnimationFrame" | "cancelAnimationFrame" | "Date")[];

describe("ladder clicks", () => {
  it("places the exact request on a back cell, and the other side with inverted colours", async () => {
    vi.useFakeTimers({ toFake: FAKED });
    const { bet, click } = await mount();
    vi.advanceTimersByTime(1000);
    click("back", 0.45);
    expect(bet.placeBet).toHaveBeenCalledTimes(1);
    const [request, market, , extra] = bet.placeBet.mock.calls[0] as unknown as [Record<string, unknown>, Record<string, unknown>, unknown, Record<string, unknown>];
    expect(request).toEqual({
      side: "back",
      size: 10,
      price: 0.45,
      selectionId: "7",
      marketId: "m1",
      runnerData: expect.objectContaining({ selectionId: "7" }),
      displayStakeValue: 10,
      // The default cash-out mode ("legacy") keeps the typed amount as the raw stake.
      rawStakeValue: 10,
      displayTypedValue: 10,
    });
    expect(market).toMatchObject({ marketId: "m1", minOrderSize: 5, confirmBetModal: false });
    expect(extra).toHaveProperty("soundService");

    const inverted = await mount({ settings: { marketGlobal: { invertedColorsInLadder: true } } });
    vi.advanceTimersByTime(1000);
    inverted.click("back", 0.45);
    expect((inverted.bet.placeBet.mock.calls[0] as unknown as [Record<string, unknown>])[0]).toMatchObject({ side: "lay", price: 0.45 });
  });

  it("cancels the orders of both sides resting at a pill's price", async () => {
    const orders = [
      { orderId: "a", side: "back", price: 0.4, size: 10, sizeRemaining: 10 },
      { orderId: "b", side: "lay", price: 0.4, size: 10, sizeRemaining: 10 },
    ];
    vi.useFakeTimers({ toFake: FAKED });
    const { bet, click } = await mount({ runners: [runner({ activeOrders: { unmatched: orders, matched: [] } })] });
    vi.advanceTimersByTime(1000);
    click("center", 0.4, 3);
    expect(bet.cancelBet).toHaveBeenCalledWith({ bets: orders, marketId: "m1" });
    expect(bet.placeBet).not.toHaveBeenCalled();
  });

  it("ignores clicks for 250 ms after a re-centre", async () => {
    vi.useFakeTimers({ toFake: FAKED });
    const { bet, click } = await mount();
    vi.advanceTimersByTime(1000);
    click("center", 0.6);
    click("back", 0.45);
    vi.advanceTimersByTime(249);
    click("back", 0.45);
    expect(bet.placeBet).not.toHaveBeenCalled();
    vi.advanceTimersByTime(2);
    click("back", 0.45);
    expect(bet.placeBet).toHaveBeenCalledTimes(1);
  });

  it("places nothing on a closed market or a removed runner", async () => {
    vi.useFakeTimers({ toFake: FAKED });
    const closed = await mount({ status: "CLOSED" });
    vi.advanceTimersByTime(1000);
    closed.click("back", 0.45);
    const removed = await mount({ runners: [runner({ status: "REMOVED" })] });
    vi.advanceTimersByTime(1000);
    removed.click("lay", 0.45);
    expect(closed.bet.placeBet).not.toHaveBeenCalled();
    expect(removed.bet.placeBet).not.toHaveBeenCalled();
  });
});

describe("ladder painting", () => {
  it("paints at most 4 times for 100 store notifications in 100 ms", async () => {
    vi.useFakeTimers({ toFake: FAKED });
    const canvases = recordCanvases();
    const { publish } = await mount();
    vi.advanceTimersByTime(1000);
    const before = canvases.paints();
    // Each notification in a task of its own, whose microtasks run before the next.
    for (let i = 0; i < 100; i++) {
      publish([runner({ best: { back: 0.5, lay: 0.52 }, state: { "0.5": { back: 100 + i } } })]);
      await vi.advanceTimersByTimeAsync(1);
    }
    const during = canvases.paints() - before;
    expect(during).toBeGreaterThan(0);
    expect(during).toBeLessThanOrEqual(4);
  });

  it("paints nothing after the window starts closing", async () => {
    vi.useFakeTimers({ toFake: FAKED });
    const canvases = recordCanvases();
    const { publish } = await mount();
    vi.advanceTimersByTime(1000);
    window.dispatchEvent(new Event("qv-window-closing"));
    const before = canvases.paints();
    publish([runner({ state: { "0.5": { back: 1 } } })]);
    vi.advanceTimersByTime(500);
    expect(canvases.paints()).toBe(before);
  });

  it("writes prices in the display type the settings name now, also after a switch", async () => {
    vi.useFakeTimers({ toFake: FAKED });
    recordCanvases();
    const { publish } = await mount({ settings: { global: { priceDisplayType: "impliedOdds" } } });
    const priceOf = (p: number) => (lastPaint() as unknown as { formatPrice: (p: number) => string }).formatPrice(p);
    act(() => void vi.advanceTimersByTime(1000));
    expect([priceOf(0.5), priceOf(0.25), priceOf(0.5)]).toEqual(["2.00", "4.00", "2.00"]);
    for (const type of ["percentage", "cents", "impliedOdds"]) {
      act(() => writeSettings!("global.priceDisplayType", type));
      act(() => publish([runner({ state: { "0.5": { back: 101 } } })]));
      act(() => void vi.advanceTimersByTime(100));
      expect([priceOf(0.5), priceOf(0.25)]).toEqual([0.5, 0.25].map((p) => String(ticks.displayOddsWithType(p, type, 0.01))));
    }
  });

  it("shows the stale banner with the feed's age", async () => {
    vi.useFakeTimers({ toFake: FAKED });
    const { publish, view } = await mount();
    act(() => publish([runner()], { _stale: true, _lastUpdateAt: Date.now() - 50_000 }));
    act(() => void vi.advanceTimersByTime(100));
    expect(view.container.querySelector("[role=status]")?.textContent).toBe("Feed stale — prices frozen 50s");
  });
});

describe("ladder trades and balance", () => {
  it("flashes a traded price at the set opacity and counts its volume in the traded column", async () => {
    vi.useFakeTimers({ toFake: FAKED });
    recordCanvases();
    await mount({ settings: { marketGlobal: { flashOpacity: 0.4 }, ladderColumns: { active: ["lay", "center", "back", "traded"], tradedColumnDefaultHidden: true } } });
    vi.advanceTimersByTime(1000);
    // 20 YES shares at 0.5 and 10 NO shares at 0.6 trade; the NO trade shows on the 0.4 row, in
    // money at that row's price.
    act(() => {
      tradedStore().addLivePrints("Y", [[0.5, 20]], Date.now());
      tradedStore().addLivePrints("N", [[0.6, 10]], Date.now());
    });
    await act(async () => void vi.advanceTimersByTime(50));
    const painted = lastPaint()!;
    expect(painted.flashAt?.(0.5)).toEqual({ alpha: 0.4, size: 10 });
    expect(painted.flashAt?.(0.4)).toEqual({ alpha: 0.4, size: 4 });
    expect(painted.flashAt?.(0.45)).toBeUndefined();
    expect(paintedRow(painted, 0.5)?.traded).toBe(10);
    expect(painted.maxTraded).toBe(10);
    // The flash lives 750 ms; the volume stays.
    act(() => void vi.advanceTimersByTime(800));
    expect(lastPaint()!.flashAt?.(0.5)).toBeUndefined();
  });

  it("shows the exit P&L of a held position in the P&L column", async () => {
    vi.useFakeTimers({ toFake: FAKED });
    recordCanvases();
    const matched = [{ betId: "f1", side: "back", price: 0.4, avgPriceMatched: 0.4, size: 10, sizeMatched: 10 }];
    await mount({ runners: [runner({ activeOrders: { unmatched: [], matched } })] });
    vi.advanceTimersByTime(1000);
    const painted = lastPaint()!;
    const pnlAt = (price: number) => paintedRow(painted, price)?.pnl;
    expect(pnlAt(0.4)).toBeCloseTo(0, 2);
    expect(pnlAt(0.6)).toBeGreaterThan(0);
    expect(pnlAt(0.2)).toBeLessThan(0);
  });

  it("refuses a drag-to-place over the account's available balance", async () => {
    vi.useFakeTimers({ toFake: FAKED });
    const error = vi.spyOn(toast, "error").mockImplementation(() => 0);
    const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(400);
    try {
      const { bet, rowsArea } = await mount({ settings: { marketGlobal: { dragToPlaceOnSeveralCells: true } }, funds: { availableToBetBalance: 20 } });
      vi.advanceTimersByTime(1000);
      const at = (price: number) => ({ clientX: COLUMN_X.back + 5, clientY: (Math.round(price * 100) - 1) * ROW + ROW / 2, bubbles: true, button: 0 });
      act(() => {
        rowsArea.dispatchEvent(new MouseEvent("mousedown", at(0.45)));
        document.dispatchEvent(new MouseEvent("mousemove", at(0.41)));
        document.dispatchEvent(new MouseEvent("mouseup", at(0.41)));
        rowsArea.dispatchEvent(new MouseEvent("click", at(0.41)));
      });
      expect(error).toHaveBeenCalledWith("Nothing placed — $50 is over your $20 balance");
      expect(bet.placeBet).not.toHaveBeenCalled();
    } finally {
      height.mockRestore();
      error.mockRestore();
    }
  });
});
