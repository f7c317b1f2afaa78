import { afterEach, describe, expect, test, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import type { Rec } from "./frames";
import { shapeBinaryMarket } from "./shaping";
import { installMirrorDivergence, mirrorDivergence } from "./open-bets-debug";
import { OpenBetsHost, emitSnapshotFrames, pollsOpenBets, useOpenBets, type OpenBetsHostProps } from "./open-bets-provider";
import { resetOpenBetsRegistryForTest, staleTrackedOrders, trackPlacedOrder } from "./open-bets";
import { openBetsPort } from "./open-bets-port";
import { setLivePositions } from "./positions-port";

describe("open bets provider", () => {
  const fake = withFakeShell();

  test.each([
    ["main", true],
    ["0xabc:::marketView", true],
    ["0xabc::::123", false],
    ["0xabc::::marketChartsView::::1", false],
    ["radar-7", false],
  ])("%s polls: %s", (label, polls) => expect(pollsOpenBets(label)).toBe(polls));

  test("the hook outside its provider says so", () => {
    const Probe = () => (useOpenBets(), null);
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("OpenBetsContext must be used within the OpenBetsProvider");
    vi.restoreAllMocks();
  });

  test("snapshot frames go to every window as one text of lines", async () => {
    const sent: unknown[] = [];
    fake.shell.answers.set("emit_polymarket_stream_data", (a) => (sent.push(a), null));
    expect(await emitSnapshotFrames([{ a: 1 }, { b: 2 }])).toEqual({ emitted: true });
    expect(sent).toEqual([{ payload: '{"a":1}\r\n{"b":2}\r\n' }]);
    expect(await emitSnapshotFrames([])).toEqual({ emitted: false });
    fake.shell.answers.set("emit_polymarket_stream_data", () => {
      throw new Error("closing");
    });
    expect(await emitSnapshotFrames([{ a: 1 }])).toEqual({ emitted: false, error: "closing" });
  });
});

describe("mirror divergence", () => {
  test("a fill on two runners is spurious when its intent is known, else the expected mirror", () => {
    setLivePositions({ lookupDisplayIntent: (k: unknown) => (k === "0xo1" ? { selectionId: "Y" } : null) });
    const fill = (id: string) => ({ betId: id, side: "BACK", price: 2, size: 1 });
    const market = {
      marketId: "m1",
      runners: [
        { selectionId: "Y", activeOrders: { matched: [fill("0xo1"), fill("0xo2")], unmatched: [] } },
        { selectionId: "N", activeOrders: { matched: [fill("0xo1"), fill("0xo2")], unmatched: [fill("0xo3")] } },
      ],
    };
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const rows = mirrorDivergence({ m1: market });
    expect(rows.map((r) => [r.kind, r.fillId, r.runnerCount, r.classification, r.intentRunner])).toEqual([
      ["matched", "0xo1", 2, "SPURIOUS — intent recoverable, should be single-runner", "Y"],
      ["matched", "0xo2", 2, "mirror-fallback — intent missing (expected)", null],
    ]);
    expect(console.warn).toHaveBeenCalledWith("[pmMirrorDivergence] SPURIOUS duplicate pills:", [rows[0]]);
    const page: Record<string, unknown> = { __activeMarketsRef: { current: { m1: market } } };
    installMirrorDivergence(page);
    const installed = page.__pmMirrorDivergence;
    installMirrorDivergence(page);
    expect(page.__pmMirrorDivergence).toBe(installed);
    expect((installed as () => unknown[])()).toHaveLength(2);
    vi.restoreAllMocks();
    setLivePositions(null);
  });
});

describe("the provider in a window", () => {
  const fake = withFakeShell("main");
  afterEach(() => {
    vi.useRealTimers();
    resetOpenBetsRegistryForTest();
  });
  const market = shapeBinaryMarket({
    event: { id: "e1", title: "Arsenal vs Chelsea" },
    market: { conditionId: "0xc1", question: "Will Arsenal win?", outcomes: ["Yes", "No"], clobTokenIds: ["Y", "N"] },
  })! as unknown as Rec;

  function mount(over: Partial<OpenBetsHostProps> = {}) {
    const reads = {
      getOpenBets: vi.fn(async () => [] as Rec[]),
      fetchMarketCatalogueByIds: vi.fn(async () => [market]),
      fetchUserMatchedTrades: vi.fn(async () => [] as Rec[]),
      fetchUserPositions: vi.fn(async () => [] as Rec[]),
    };
    const injected: Rec[][] = [];
    const props: OpenBetsHostProps = {
      label: "main", signedIn: true, onVenue: true, wallet: "0xaaa", reads, activeMarkets: () => ({ "0xc1": market }),
      inject: (m) => void injected.push(m), ...over,
    };
    const view = render(<OpenBetsHost {...props} />);
    return { view, reads, injected, props };
  }

  test("signed in it reads at once; its own trade frames start a burst; a wallet switch publishes a reset", async () => {
    vi.useFakeTimers();
    const { view, reads, injected, props } = mount();
    await act(async () => {});
    expect(reads.getOpenBets).toHaveBeenCalledTimes(1);
    const trade = JSON.stringify({ _stream: "polymarket", _channel: "user", event_type: "trade", id: "t1" });
    await act(async () => fake.shell.deliver("stream-data//main", `${trade}\r\n`));
    await act(async () => vi.advanceTimersByTimeAsync(1_500));
    expect(reads.getOpenBets).toHaveBeenCalledTimes(2);
    // A market channel frame, or another window's stream, starts nothing.
    await act(async () => vi.advanceTimersByTimeAsync(15_000));
    const settled = reads.getOpenBets.mock.calls.length;
    await act(async () => fake.shell.deliver("stream-data//other", `${trade}\r\n`));
    await act(async () => fake.shell.deliver("stream-data//main", `${JSON.stringify({ _channel: "market", event_type: "trade" })}\r\n`));
    await act(async () => vi.advanceTimersByTimeAsync(3_000));
    expect(reads.getOpenBets).toHaveBeenCalledTimes(settled);

    const before = injected.length;
    view.rerender(<OpenBetsHost {...props} wallet="0xbbb" />);
    await act(async () => {});
    const reset = injected[before]!;
    expect(reset.map((f) => [f.market, (f.snapshot as Rec).fullImage])).toEqual([["0xc1", true]]);
    expect(reads.getOpenBets.mock.calls.length).toBeGreaterThan(settled);
    expect(trackPlacedOrder({ orderId: "0x1", conditionId: null, marketId: null, tokenId: null, side: null, price: null, size: null, expectedInstantFill: false })).toBe(true);
    view.unmount();
    expect(trackPlacedOrder({ orderId: "0x2", conditionId: null, marketId: null, tokenId: null, side: null, price: null, size: null, expectedInstantFill: false })).toBe(false);
  });

  test("the bet service's notes of placed orders reach the mounted service, and nothing after unmount", async () => {
    vi.useFakeTimers();
    const { view } = mount();
    await act(async () => {});
    openBetsPort().trackPlacedOrder({ orderId: "0x9", conditionId: "0xc1", tokenId: "Y", side: "BUY", price: 0.4, size: 10, expectInstantFill: true });
    expect(staleTrackedOrders({ thresholdMs: 0 })).toEqual([
      expect.objectContaining({ orderId: "0x9", conditionId: "0xc1", marketId: null, tokenId: "Y", side: "BUY", expectedInstantFill: true }),
    ]);
    openBetsPort().untrackPlacedOrder("0x9");
    expect(staleTrackedOrders({ thresholdMs: 0 })).toEqual([]);
    view.unmount();
    openBetsPort().trackPlacedOrder({ orderId: "0xa", side: "SELL", expectInstantFill: false });
    expect(staleTrackedOrders({ thresholdMs: 0 })).toEqual([]);
  });

  test("a single-ladder window does not poll", async () => {
    const { reads } = mount({ label: "0xc1::::Y" });
    await act(async () => {});
    expect(reads.getOpenBets).not.toHaveBeenCalled();
  });
});
