// The order lifecycle messages the bet service injects into the order stream for its own orders,
// lifecycle ranks, the short hold of orders the client library rejected, and pruning of fills the
// stream reported that never settled.
import { asDict, asList, num, str, toMs, type DisplayIntent } from "./types";

export const ORDER_LIVE = "live";
export const ORDER_PENDING_PLACE = "pending-place";
export const ORDER_PENDING_MATCH = "pending-match";
export const ORDER_PENDING_CANCEL = "pending-cancel";
export const ORDER_ERROR = "error";
const RANK: Record<string, number> = { live: 0, "pending-place": 1, "pending-match": 2, "pending-cancel": 3, error: 4 };

export const lifecycleRank = (state: unknown): number => RANK[str(state)] ?? -1;
export function mergeLifecycleState<T>(a: T, b: T): T {
  return lifecycleRank(b) > lifecycleRank(a) ? b : a;
}

export interface SyntheticOrderInput {
  orderId?: unknown;
  marketId?: unknown;
  tokenId?: unknown;
  side?: unknown;
  price?: unknown;
  size?: unknown;
  sizeMatched?: unknown;
  sizeRemaining?: unknown;
  lifecycleState?: string;
  status?: string;
  displayIntent?: DisplayIntent | null;
  createdAt?: unknown;
}

function venueSide(v: unknown): "BUY" | "SELL" | null {
  const s = str(v).toUpperCase();
  if (s === "BUY" || s === "BACK" || s === "B") return "BUY";
  if (s === "SELL" || s === "LAY" || s === "L") return "SELL";
  return null;
}

function base(input: SyntheticOrderInput, type: string, now: number) {
  const side = venueSide(input.side);
  if (!input.orderId || !input.marketId || !input.tokenId || !side) return null;
  const created = new Date(input.createdAt === undefined ? now : toMs(input.createdAt, now)).toISOString();
  const msg: Record<string, unknown> = {
    _stream: "polymarket",
    _channel: "user",
    _source: "synthetic-order",
    event_type: "order",
    type,
    id: str(input.orderId),
    market: str(input.marketId),
    asset_id: str(input.tokenId),
    side,
  };
  if (input.price !== undefined && input.price !== null) msg.price = str(input.price);
  if (input.size !== undefined && input.size !== null) msg.original_size = str(input.size);
  msg.created_at = created;
  msg.timestamp = new Date(now).toISOString();
  if (input.displayIntent) msg._displayIntent = { ...input.displayIntent };
  return msg;
}

const remainingOf = (input: SyntheticOrderInput): number => Math.max(0, num(input.size) - num(input.sizeMatched));

export function syntheticPlacement(input: SyntheticOrderInput, now = Date.now()) {
  const msg = base(input, "PLACEMENT", now);
  if (!msg) return null;
  msg.status = input.status ?? "live";
  msg._lifecycleState = input.lifecycleState ?? ORDER_PENDING_PLACE;
  msg.size_matched = str(num(input.sizeMatched));
  msg.size_remaining = str(remainingOf(input));
  return msg;
}

export function syntheticUpdate(input: SyntheticOrderInput, now = Date.now()) {
  if (!input.lifecycleState) return null;
  const msg = base(input, "UPDATE", now);
  if (!msg) return null;
  const remaining = input.sizeRemaining !== undefined && input.sizeRemaining !== null ? num(input.sizeRemaining) : remainingOf(input);
  msg._lifecycleState = input.lifecycleState;
  msg.status = input.status ?? (input.lifecycleState === ORDER_LIVE && remaining <= 0 ? "matched" : "live");
  msg.size_matched = str(num(input.sizeMatched));
  msg.size_remaining = str(remaining);
  return msg;
}

export function syntheticCancellation(input: SyntheticOrderInput, now = Date.now()) {
  const msg = base(input, "CANCELLATION", now);
  if (!msg) return null;
  msg.status = "canceled";
  msg._lifecycleState = ORDER_PENDING_CANCEL;
  msg.size_matched = str(num(input.sizeMatched));
  msg.size_remaining = "0";
  return msg;
}

// ---- held order ids ----------------------------------------------------------------------------

const HOLD_MS = 60_000;
const held = new Map<string, number>();

export function holdOrderIdFor(orderId: unknown, now = Date.now()): void {
  const id = str(orderId).trim();
  if (id) held.set(id, now + HOLD_MS);
}

export function heldOrderIds(now = Date.now()): Set<string> {
  for (const [id, until] of held) if (until <= now) held.delete(id);
  return new Set(held.keys());
}

// ---- orphan fills ----------------------------------------------------------------------------------

export function pruneOrphanFills<R extends Record<string, unknown>>(
  runners: readonly R[],
  options: { restTakerIds?: Iterable<string>; timeLimitMs?: number; now?: number } = {},
): { runners: R[]; removed: { id: string; reason: string }[] } {
  const limit = options.timeLimitMs ?? 30_000;
  const now = options.now ?? Date.now();
  const rest = new Set(options.restTakerIds ?? []);
  const holds = heldOrderIds(now);
  const removed: { id: string; reason: string }[] = [];
  const out = runners.map((runner) => {
    const orders = asDict(runner.activeOrders);
    const matched = asList(orders.matched);
    let changed = false;
    const kept = matched.filter((m) => {
      const o = asDict(m);
      if (o._source !== "ws-trade") return true;
      const taker = str(o.takerOrderId);
      if (taker && rest.has(taker)) return true;
      let reason = "";
      if (taker && holds.has(taker)) reason = "sdk-rejected";
      else if (o._lifecycleStatus === "failed") reason = "channel-failed";
      else if (!o._lifecycleStatus && now - toMs(o.timestamp ?? o.placedDate, now) >= 5 * limit) reason = "orphan-backstop";
      if (!reason) return true;
      removed.push({ id: str(o.betId ?? o.orderId ?? taker), reason });
      changed = true;
      return false;
    });
    return changed ? ({ ...runner, activeOrders: { ...orders, matched: kept } } as R) : runner;
  });
  return { runners: out, removed };
}
