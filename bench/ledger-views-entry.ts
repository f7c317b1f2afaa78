// The main window's page-side work per hand-off to the market-data worker, for
// bench/ledger-views.mjs: 10 binary markets with 60 own fills each in the window's ledger, a
// last-trade print for every market in each 100 ms batch, a venue balance read every batch (it
// revises the exchange evidence, so every view is worked out again) and a new own fill every
// tenth batch. The worker answers at once without folding, so what is timed is the page: intake,
// the hand-off and the answer (each market of the batch unchanged), with the ledger's views
// handed over or without them.
import { createActiveMarketsPipeline, type WorkerLike } from "../web/live/active-markets-pipeline";
import { setLivePositions } from "../web/live/positions-port";
import { createOrderRegistry } from "../web/live/order-registry";
import { shapeBinaryMarket } from "../web/live/shaping";
import type { FoldRequest, WorkerRequest } from "../web/live/worker-core";
import { setHasWindow, setWalletAddress } from "../web/positions/context";
import { takerRatesForTokens, rememberMarketFeeSchedule } from "../web/positions/fees";
import { ledgerViewsOfMarket } from "../web/positions/inventory";
import { ledger } from "../web/positions/ledger";
import { installLivePositions } from "../web/positions/live-positions";
import { recordRestPosition, resetTokenEvidence } from "../web/positions/token-evidence";

type Rec = Record<string, unknown>;
const MARKETS = 10;
const FILLS = 60;
const WALLET = "0xbench";

const frame = (o: Rec) => `${JSON.stringify({ _stream: "polymarket", ...o })}\r\n`;

class InstantWorker implements WorkerLike {
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  handed = 0;
  postMessage(m: WorkerRequest) {
    if ("type" in m) return;
    const request = m as FoldRequest;
    if (request.ledgerPositions) this.handed++;
    // Each market of the batch comes back unchanged, so the page looks at its views again.
    const keys = new Set(request.incomingBatchData.map((r) => String((r as Rec).marketId ?? (r as Rec).id)));
    const patches = Object.fromEntries([...keys].map((k) => [k, { o: {} }]));
    queueMicrotask(() => this.onmessage?.({ data: { updated: {}, patches, actions: [] } }));
  }
  terminate() {}
}

export async function runRound(withViews: boolean, batches: number): Promise<{ perBatchMs: number[]; handed: number }> {
  // The main window's page: it has the ledger (node has no window of its own).
  setHasWindow(true);
  ledger.clear();
  resetTokenEvidence();
  setWalletAddress(WALLET);
  installLivePositions();
  let now = Date.parse("2026-12-17T06:00:00.000Z");
  const worker = new InstantWorker();
  const timers: Array<{ at: number; fn: () => void }> = [];
  const p = createActiveMarketsPipeline({
    kind: "main",
    createWorker: () => worker,
    isHidden: () => false,
    takerRatesForTokens,
    ledgerViewsOf: withViews ? (m) => ledgerViewsOfMarket(m) : undefined,
    userContext: { registry: createOrderRegistry(), tradeMemory: new Map(), now: () => now },
    clock: {
      now: () => now,
      setTimeout: (fn, ms) => {
        const t = { at: now + ms, fn };
        timers.push(t);
        return t;
      },
      clearTimeout: (h) => {
        const i = timers.indexOf(h as (typeof timers)[number]);
        if (i >= 0) timers.splice(i, 1);
      },
      requestFrame: (fn) => fn(),
    },
  });
  const tokens: Array<[string, string, string]> = [];
  for (let m = 0; m < MARKETS; m++) {
    const c = `0xc${m}`;
    const y = `${1000 + m}1`;
    const n = `${1000 + m}2`;
    tokens.push([c, y, n]);
    rememberMarketFeeSchedule(c, { feesEnabled: true, feeSchedule: { rate: 0.02, exponent: 1, takerOnly: true } });
    p.addMarket(shapeBinaryMarket({ event: { id: `e${m}`, title: `Team ${m}A vs Team ${m}B` }, market: { conditionId: c, question: `Will Team ${m}A win?`, outcomes: ["Yes", "No"], clobTokenIds: [y, n] } })!);
  }
  let fillNo = 0;
  const fill = (c: string, token: string, side: string) =>
    frame({ _channel: "user", event_type: "trade", id: `t${fillNo}`, taker_order_id: `0xo${fillNo++}`, asset_id: token, market: c, side, price: "0.45", size: "5", status: "MATCHED", trader_side: "TAKER", maker_orders: [], timestamp: String(Math.floor(now / 1000) - 3600) });
  for (const [c, y, n] of tokens) for (let i = 0; i < FILLS; i++) p.addStreamUpdate({ payload: fill(c, i % 3 ? y : n, i % 4 === 3 ? "SELL" : "BUY") });
  const runTimers = async (until: number) => {
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const next = timers[0];
      if (!next || next.at > until) break;
      timers.shift();
      now = Math.max(now, next.at);
      next.fn();
      await Promise.resolve();
    }
    now = until;
  };
  await runTimers(now + 1_000);
  const perBatchMs: number[] = [];
  worker.handed = 0;
  for (let b = 0; b < batches; b++) {
    const start = performance.now();
    for (const [c, y] of tokens) p.addStreamUpdate({ payload: frame({ _channel: "market", event_type: "last_trade_price", asset_id: y, market: c, price: (0.4 + (b % 10) / 100).toFixed(2), side: "BUY", size: "5" }) });
    if (b % 10 === 0) p.addStreamUpdate({ payload: fill(tokens[b % MARKETS]![0], tokens[b % MARKETS]![1], "BUY") });
    const [, y] = tokens[b % MARKETS]!;
    recordRestPosition(y, 100, "refresh", now);
    await runTimers(now + 100);
    perBatchMs.push(performance.now() - start);
  }
  setLivePositions(null);
  return { perBatchMs, handed: worker.handed };
}
