import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { ActiveMarketsProvider, useActiveMarketsDispatch, useActiveMarketsState, useActiveMarketsStore, SEED_FAILED_NOTICE } from "./active-markets-provider";
import type { WorkerLike } from "./active-markets-pipeline";
import type { ActiveMarketsStore } from "./active-markets-store";
import type { Rec } from "./frames";
import { publishLocalStreamPayload } from "./local-stream";
import { setSubscribedTokens } from "./page-signals";
import { binaryMarket, BINARY_ID } from "../testing/live-fixtures";
import { CurrentMarketProvider } from "./window-context";
import { setWorkerTimersForTest } from "./worker-timers";
import { toast } from "react-toastify";
import { singleLadderLabel } from "../shell/constants";

const ID = BINARY_ID;
const market = binaryMarket;
const trade = (p: number) => `${JSON.stringify({ _channel: "market", asset_id: "71321", event_type: "last_trade_price", market: ID, price: String(p), size: "5" })}\r\n`;

const fake = withFakeShell("main");

class Worker1 implements WorkerLike {
  static last: Worker1 | null = null;
  posted: Rec[] = [];
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  constructor() {
    Worker1.last = this;
  }
  postMessage(m: unknown) {
    this.posted.push(m as Rec);
  }
  terminate() {}
}

let seen: { store: ActiveMarketsStore; dispatch: ReturnType<typeof useActiveMarketsDispatch>; state: ReturnType<typeof useActiveMarketsState> } | null = null;
function Probe() {
  seen = { store: useActiveMarketsStore(), dispatch: useActiveMarketsDispatch(), state: useActiveMarketsState() };
  return null;
}

beforeEach(() => {
  vi.useFakeTimers({ now: 9_000_000 });
  setWorkerTimersForTest(false);
  seen = null;
});
afterEach(() => vi.useRealTimers());

describe("active markets provider", () => {
  it("outside a provider the hooks throw, and the store is empty and silent", () => {
    function Outside() {
      const store = useActiveMarketsStore();
      expect(store.getSnapshot()).toEqual({});
      expect(() => useActiveMarketsState()).toThrow("useActiveMarketsState must be used within the ActiveMarketsProvider");
      return null;
    }
    render(<Outside />);
  });

  it("main window: the window's stream events and local payloads reach the worker, and results reach the store", () => {
    render(
      <ActiveMarketsProvider kind="main" label="main" createWorker={() => new Worker1()} clock={{ requestFrame: (fn) => fn() }}>
        <Probe />
      </ActiveMarketsProvider>,
    );
    act(() => seen!.dispatch.addMarketFn(market()));
    const heard = vi.fn();
    seen!.store.subscribe(heard, `${ID}::71321`);
    act(() => fake.shell.deliver("stream-data//main", trade(0.51)));
    act(() => publishLocalStreamPayload(`${JSON.stringify({ _channel: "user", _stream: "polymarket", event_type: "order", _pb: [{ marketId: ID, orc: [{ id: "o1" }] }] })}\r\n`));
    act(() => void vi.advanceTimersByTime(200));
    const w = Worker1.last!;
    expect(w.posted).toHaveLength(1);
    const items = w.posted[0]!.incomingBatchData as Rec[];
    expect(items.map((r) => (r.rc as Rec[] | undefined)?.[0]?.ltp ?? (r.orc as Rec[])[0]!.id)).toEqual([0.51, "o1"]);
    const folded = { ...market(), runners: (market().runners as Rec[]).map((r) => ({ ...r, lastPriceTraded: 0.51 })) };
    act(() => w.onmessage!({ data: { updated: { [ID]: folded }, actions: [] } }));
    expect(heard).toHaveBeenCalled();
    expect(((seen!.store.getSnapshot()[ID]!.runners as Rec[])[0]!).lastPriceTraded).toBe(0.51);
    expect(seen!.state.activeMarketsRef.current).toBe(seen!.store.getSnapshot());
    expect(seen!.store.getOrderVersion()).toBe(1);
    // A market window closing takes its market out of the main window.
    act(() => fake.shell.deliver("market-window-closed", { marketId: ID }));
    expect(seen!.store.getSnapshot()).toEqual({});
    expect(w.posted.at(-1)).toEqual({ type: "REMOVE_MARKET", marketId: ID });
  });

  // A single ladder's window takes the undocked pipeline from its label, like a market window.
  it.each([
    ["an undocked market window", `${ID}:::marketView`],
    ["a single ladder's window", singleLadderLabel(ID, "71321")],
  ])("%s without a hand-off opens its market by id, and turns it stale when a token leaves the subscription", async (_name, label) => {
    const openMarketById = vi.fn(async () => market());
    const service = {
      openMarketById,
      updateMarkets: (m: Record<string, Rec>) => ({ updated: m, actions: [] }),
      reprojectMarketsDisplay: (m: Record<string, Rec>) => ({ updated: m, changed: false }),
    };
    setSubscribedTokens(["71321", "71322"]);
    render(
      <CurrentMarketProvider label={label}>
        <ActiveMarketsProvider label={label} marketService={service} clock={{ requestFrame: (fn) => fn() }}>
          <Probe />
        </ActiveMarketsProvider>
      </CurrentMarketProvider>,
    );
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(openMarketById).toHaveBeenCalledWith({ id: ID, marketId: ID, conditionId: ID });
    expect(Object.keys(seen!.store.getSnapshot())).toEqual([ID]);
    expect(fake.shell.calls.some((c) => c.name === "event.emit" && (c.args as Rec).event === "market-window-ready")).toBe(true);
    act(() => void vi.advanceTimersByTime(10_000));
    expect(seen!.store.getSnapshot()[ID]!._stale).toBeUndefined();
    setSubscribedTokens(["71321"]);
    act(() => void vi.advanceTimersByTime(10_000));
    expect(seen!.store.getSnapshot()[ID]!._stale).toBe(true);
    expect((seen!.store.getSnapshot()[ID]!.runners as Rec[]).every((r) => r._stale)).toBe(true);
  });

  it.each([
    [31_000, true],
    [20_000, false],
  ])("a page hidden for %i ms and shown again marks every market stale: %s", (away, stale) => {
    let hidden = false;
    Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
    render(
      <ActiveMarketsProvider kind="main" label="main" createWorker={() => new Worker1()} clock={{ requestFrame: (fn) => fn() }}>
        <Probe />
      </ActiveMarketsProvider>,
    );
    act(() => seen!.dispatch.addMarketFn(market()));
    hidden = true;
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    act(() => void vi.advanceTimersByTime(away));
    hidden = false;
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(!!seen!.store.getSnapshot()[ID]!._stale).toBe(stale);
    delete (document as { hidden?: boolean }).hidden;
  });

  it.each([
    ["a 401 logs the user out", new Error("Request failed: 401 Unauthorized"), "Error loading market, logging out"],
    ["any other failure asks to reopen", new Error("network down"), SEED_FAILED_NOTICE],
  ])("undocked open failure: %s", async (_n, error, notice) => {
    const shown = vi.spyOn(toast, "error").mockImplementation(() => "t");
    vi.spyOn(console, "error").mockImplementation(() => {});
    const service = {
      openMarketById: async () => Promise.reject(error),
      updateMarkets: (m: Record<string, Rec>) => ({ updated: m, actions: [] }),
      reprojectMarketsDisplay: (m: Record<string, Rec>) => ({ updated: m, changed: false }),
    };
    const label = `${ID}:::marketView`;
    render(
      <CurrentMarketProvider label={label}>
        <ActiveMarketsProvider kind="undocked" label={label} marketService={service}>
          <Probe />
        </ActiveMarketsProvider>
      </CurrentMarketProvider>,
    );
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(shown).toHaveBeenCalledWith(notice);
  });
});
