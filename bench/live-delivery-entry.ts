// The page side of live delivery, for bench/live-delivery.mjs: stream-data text arriving every
// 16 ms (the native batch) at the venue's busy rate, through the window's pipeline (the real
// market-data worker in the main window, the page's own slices in an undocked market window) to
// the window's store. Measures, for every last-trade message, the time from its arrival to the
// first store snapshot that holds it, and the page thread's own time per message.
import { createActiveMarketsPipeline, type WorkerLike } from "../web/live/active-markets-pipeline";
import { createActiveMarketsStore } from "../web/live/active-markets-store";
import { makeMarketService } from "../web/live/market-service";
import { marketsAndTokens, seeded } from "./live-fold-entry";

type Rec = Record<string, unknown>;

export interface DeliveryRound {
  latencies: number[];
  pageMs: number;
  messages: number;
  publishes: number;
  // Main window: the page thread's time per post to the worker, and post-to-result times.
  postMs: number;
  posts: number;
  roundTrip: number[];
  // Main window: from a last-trade message's arrival to the post that carries it, and from a
  // worker result to the store commit that shows it.
  toPost: number[];
  toStore: number[];
}

const NATIVE_BATCH_MS = 16;
const LEVELS = 40;

const tag = (o: Rec) => `${JSON.stringify({ _channel: "market", _stream: "polymarket", ...o })}\r\n`;
const levels = (mid: number, side: 1 | -1, r: () => number) =>
  Array.from({ length: LEVELS }, (_, i) => ({ price: (mid + side * (i + 1) * 0.01).toFixed(2), size: (r() * 500).toFixed(2) })).filter((l) => Number(l.price) > 0 && Number(l.price) < 1);

export function runDelivery(o: { kind: "main" | "undocked"; seconds: number; rate: number; markets: number; workerUrl: string; seed: number }): Promise<DeliveryRound> {
  const r = seeded(o.seed);
  const { active, tokens: legs } = marketsAndTokens(o.markets);
  const ids = legs.map(([c]) => c);
  const tokens = legs.map(([, y, n]) => [y, n] as [string, string]);

  let pageMs = 0;
  const timed = <A extends unknown[]>(fn: (...a: A) => void) => (...a: A) => {
    const t = performance.now();
    try {
      fn(...a);
    } finally {
      pageMs += performance.now() - t;
    }
  };

  const store = createActiveMarketsStore();
  const pending = new Map<string, Array<{ seq: number; at: number }>>();
  const latencies: number[] = [];
  let publishes = 0;
  const toStore: number[] = [];
  let resultAt: number | null = null;
  const render = timed((markets: Record<string, Rec>) => {
    store.publish(markets);
    publishes += 1;
    const now = performance.now();
    if (resultAt !== null) toStore.push(now - resultAt);
    resultAt = null;
    for (const [id, list] of pending) {
      const runner = ((markets[id]?.runners as Rec[] | undefined) ?? [])[0];
      const p = Number(runner?.rawLastPriceTraded ?? runner?.lastPriceTraded);
      if (!Number.isFinite(p)) continue;
      const seq = Math.round((p - 0.2) * 10_000);
      while (list.length && list[0]!.seq <= seq) latencies.push(now - list.shift()!.at);
    }
  });

  let postedAt = 0;
  let postMs = 0;
  let posts = 0;
  const roundTrip: number[] = [];
  const toPost: number[] = [];
  let unposted: number[] = [];
  const createWorker = (): WorkerLike => {
    const w = new Worker(o.workerUrl, { type: "module" });
    const shell = {
      postMessage: (m: unknown) => {
        postedAt = performance.now();
        if ((m as { type?: string }).type !== "REMOVE_MARKET") {
          for (const at of unposted) toPost.push(postedAt - at);
          unposted = [];
        }
        const t = performance.now();
        w.postMessage(m);
        postMs += performance.now() - t;
        posts += 1;
      },
      terminate: () => w.terminate(),
      onmessage: null as WorkerLike["onmessage"],
      onerror: null as WorkerLike["onerror"],
    };
    w.onmessage = (e) => {
      roundTrip.push(performance.now() - postedAt);
      resultAt ??= performance.now();
      if (shell.onmessage) timed(shell.onmessage)(e);
    };
    w.onerror = (e) => shell.onerror?.(e);
    return shell;
  };
  const service = makeMarketService({});
  const pipeline = createActiveMarketsPipeline({
    kind: o.kind,
    windowMarketId: () => ids[0]!,
    marketService: () => service,
    createWorker: o.kind === "main" ? createWorker : undefined,
    isHidden: () => false,
    render,
  });
  const windowIds = o.kind === "main" ? ids : [ids[0]!];
  for (const id of windowIds) pipeline.addMarket(active[id]!);
  const intake = timed((text: string) => pipeline.addStreamUpdate({ payload: text }));

  const seqs = new Map<string, number>();
  let messages = 0;
  let carry = 0;
  return new Promise((resolve) => {
    const started = performance.now();
    const timer = setInterval(() => {
      carry += (o.rate * NATIVE_BATCH_MS) / 1000;
      let text = "";
      for (; carry >= 1; carry -= 1) {
        const m = Math.floor(r() * windowIds.length);
        const id = windowIds[m]!;
        const [y] = tokens[ids.indexOf(id)]!;
        const kind = r();
        const mid = 0.3 + r() * 0.4;
        if (kind < 0.2) {
          const seq = (seqs.get(id) ?? 0) + 1;
          seqs.set(id, seq);
          const at = performance.now();
          (pending.get(id) ?? pending.set(id, []).get(id)!).push({ seq, at });
          if (o.kind === "main") unposted.push(at);
          text += tag({ asset_id: y, event_type: "last_trade_price", market: id, price: (0.2 + seq / 10_000).toFixed(4), side: "BUY", size: (r() * 50).toFixed(2), timestamp: String(Date.now()) });
        } else if (kind < 0.3) {
          text += tag({ asset_id: y, asks: levels(mid, 1, r), bids: levels(mid, -1, r), event_type: "book", hash: String(r()), market: id, timestamp: String(Date.now()) });
        } else {
          text += tag({ event_type: "price_change", market: id, price_changes: [{ asset_id: y, price: mid.toFixed(2), side: r() < 0.5 ? "BUY" : "SELL", size: (r() * 300).toFixed(2) }], timestamp: String(Date.now()) });
        }
        messages += 1;
      }
      if (text) intake(text);
      if (performance.now() - started < o.seconds * 1000) return;
      clearInterval(timer);
      // Let the last batch through, then stop.
      setTimeout(() => {
        pipeline.dispose();
        resolve({ latencies, pageMs, messages, publishes, postMs, posts, roundTrip, toPost, toStore });
      }, 600);
    }, NATIVE_BATCH_MS);
  });
}
