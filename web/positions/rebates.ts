// Rebate totals over statement rows, how far back the archive vouches for them, and the grouping
// of order cancels by market shared by the bets page.
import { coverageStartFor, type Coverage } from "./statement-archive";

export type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => !!v && typeof v === "object" && !Array.isArray(v);

export const THIRTY_DAYS_MS = 2_592_000_000;

// Epoch ms of a venue time: at most 10 whole digits are seconds. Missing when not positive.
export function timestampMs(value: unknown): number | null {
  if (value === null || value === undefined || value === "") return null;
  const n = typeof value === "string" ? Number(value.trim()) : value;
  if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return null;
  return String(Math.trunc(n)).length <= 10 ? n * 1000 : n;
}

const dateMs = (v: unknown): number | null => {
  if (typeof v !== "string" && typeof v !== "number") return null;
  const t = typeof v === "number" ? v : Date.parse(v);
  return Number.isFinite(t) ? t : null;
};

export interface RewardRow extends Rec {
  type?: unknown;
  usdcSize?: unknown;
  timestamp?: unknown;
}

export function normalizeRewardRow(row: Rec): RewardRow {
  if (isRec(row.raw)) return row.raw;
  const pl = Number(row.profitLoss);
  return {
    type: row.transactionType ?? row.itemClass ?? "",
    usdcSize: Number.isFinite(pl) ? Math.abs(pl) : 0,
    timestamp: dateMs(row.placedDate) ?? dateMs(row.settledDate),
  };
}

export function rebateKind(row: RewardRow): "maker" | "taker" | undefined {
  const type = typeof row.type === "string" ? row.type.toUpperCase() : "";
  if (type === "MAKER_REBATE") return "maker";
  if (type === "TAKER_REBATE") return "taker";
  return undefined;
}

export interface RebateTotals {
  rebates: { takerTotal: number; taker30d: number; makerTotal: number; maker30d: number };
}

export function rebateTotals(rows: readonly RewardRow[], { now }: { now: number }): RebateTotals {
  const rebates = { takerTotal: 0, taker30d: 0, makerTotal: 0, maker30d: 0 };
  for (const row of rows) {
    const kind = rebateKind(row);
    if (!kind) continue;
    const n = Number(row.usdcSize);
    const size = Number.isFinite(n) && row.usdcSize !== null && row.usdcSize !== "" ? n : 0;
    const ts = timestampMs(row.timestamp);
    rebates[`${kind}Total`] += size;
    if (ts !== null && ts >= now - THIRTY_DAYS_MS) rebates[`${kind}30d`] += size;
  }
  return { rebates };
}

export interface RebateCoverage {
  since: number | null;
  complete: boolean;
  covers30d: boolean;
}

export function rebateCoverage(coverage: Coverage | null | undefined, { now }: { now: number }): RebateCoverage {
  const since = coverage ? coverageStartFor(coverage, now) : null;
  if (since === null) return { since: null, complete: false, covers30d: false };
  const floor = coverage!.providerFloorMs;
  return { since, complete: typeof floor === "number" && since <= floor, covers30d: since <= now - THIRTY_DAYS_MS };
}

export function rewardRowsSince(rows: readonly Rec[], since: number | null | undefined): RewardRow[] {
  if (since === null || since === undefined) return [];
  return rows.map(normalizeRewardRow).filter((r) => {
    const ts = timestampMs(r.timestamp);
    return ts !== null && ts >= since;
  });
}

// ---- cancels ------------------------------------------------------------------------------------

export const orderIdOf = (o: Rec): string | null => {
  const id = o.orderId ?? o.betId ?? o.id;
  return typeof id === "string" && id !== "" ? id : typeof id === "number" ? String(id) : null;
};

// The open-bet market an order belongs to: by market id, condition id or any source condition id.
export function marketOfOrder(order: Rec, markets: readonly Rec[]): Rec | null {
  const wanted = [order.marketId, order.conditionId, order.market].filter((v) => typeof v === "string" && v !== "").map((v) => String(v).toLowerCase());
  if (!wanted.length) return null;
  const keysOf = (m: Rec) =>
    [m.marketId, m.id, m.conditionId, ...(Array.isArray(m.sourceConditionIds) ? m.sourceConditionIds : [])].filter((v) => typeof v === "string" && v !== "").map((v) => String(v).toLowerCase());
  return markets.find((m) => keysOf(m).some((k) => wanted.includes(k))) ?? null;
}

export interface CancelGroup {
  marketId: string;
  bets: Rec[];
}

// One group per market: the matched market's id, else the order's own.
export function groupCancels(
  orders: readonly Rec[],
  { busy, marketOf }: { busy: ReadonlySet<string>; marketOf: (o: Rec) => Rec | null | undefined },
): CancelGroup[] {
  const groups = new Map<string, Rec[]>();
  for (const order of orders) {
    const id = orderIdOf(order);
    if (!id || busy.has(id)) continue;
    const market = marketOf(order);
    const key = String(market?.marketId ?? market?.id ?? order.marketId ?? order.market ?? "");
    groups.set(key, [...(groups.get(key) ?? []), order]);
  }
  return [...groups].map(([marketId, bets]) => ({ marketId, bets }));
}

export interface CancelService {
  cancelBet?: (args: { bets: Rec[]; marketId: string }) => Promise<unknown>;
  readOnly?: boolean;
}

export const canCancel = (service: CancelService | null | undefined): boolean =>
  !!service && typeof service.cancelBet === "function" && !service.readOnly;

// Marks the orders busy, cancels each market's group at once, and clears the marks when all settled.
export async function cancelOrders(
  orders: readonly Rec[],
  options: {
    service: CancelService | null | undefined;
    busy: Set<string>;
    marketOf: (o: Rec) => Rec | null | undefined;
    onBusyChange?: () => void;
  },
): Promise<void> {
  if (!canCancel(options.service)) return;
  const groups = groupCancels(orders, options);
  if (groups.length === 0) return;
  const ids = groups.flatMap((g) => g.bets.map((b) => orderIdOf(b)!));
  for (const id of ids) options.busy.add(id);
  options.onBusyChange?.();
  await Promise.allSettled(groups.map((g) => options.service!.cancelBet!({ bets: g.bets, marketId: g.marketId })));
  for (const id of ids) options.busy.delete(id);
  options.onBusyChange?.();
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function cancelAllTexts(orderCount: number, marketCount: number) {
  return {
    title: "Cancel all open orders?",
    body: `${plural(orderCount, "order", "orders")} in ${plural(marketCount, "market", "markets")} will be cancelled. Anything that fills before the cancel reaches the exchange stays filled.`,
    confirm: `Cancel ${plural(orderCount, "order", "orders")}`,
    cancel: "Keep them",
  };
}
