// Exchange-style bet records of venue orders (a BUY is shown as a BACK, a SELL as a LAY) and the
// amount a ladder cell shows for an order.
import type { Ticks } from "../ladder/ticks";
import { asDict, isNum, num, roundTo, str, type Dict } from "./types";

export type BetRecord = Readonly<Dict> & {
  betId: string;
  side: string;
  price: number;
  size: number;
  sizeMatched: number;
  sizeRemaining: number;
  marketDefinitions: unknown;
};

const STRING_DEFAULTS = ["betId", "placedDate", "side", "status", "parentBet", "type"] as const;
const NUMBER_DEFAULTS = ["avgPriceMatched", "bspLiability", "price", "size", "sizeCancelled", "sizeLapsed", "sizeMatched", "sizeRemaining", "sizeVoided"] as const;

export function mapVenueSide(side: unknown): string {
  const s = str(side).toUpperCase();
  return s === "BUY" ? "BACK" : s === "SELL" ? "LAY" : str(side);
}

// A display price on a route: the clamped price, or on a NO route its clamped complement.
export function routePrice(price: unknown, routeType?: unknown): number {
  const p = Math.min(0.999, Math.max(0.001, num(price)));
  if (routeType === "no_token") return roundTo(Math.min(0.999, Math.max(0.001, 1 - p)), 6);
  return p;
}

export const isVenueBacked = (bet: Dict): boolean => {
  const raw = str(bet.rawSide).toUpperCase();
  return raw === "BUY" || raw === "SELL" || bet.rawPrice !== undefined || !!asDict(bet._displayIntent).displaySide;
};

export function createBetProjection({ ticks }: { ticks: Ticks }) {
  function create(bet: Dict, marketDefinitions?: unknown): BetRecord {
    if (!bet || !bet.side || !num(bet.size) || !num(bet.price)) throw new Error("must be provided a side a size, and a price");
    const out: Dict = {};
    for (const k of STRING_DEFAULTS) out[k] = "";
    for (const k of NUMBER_DEFAULTS) out[k] = 0;
    Object.assign(out, bet, { marketDefinitions });
    return Object.freeze(out) as BetRecord;
  }

  function getDisplayAmount(bet: Dict, mode: "remaining" | "matched" | "total" = "remaining", rule: "cost" | "stake" = "stake"): number {
    const intent = asDict(bet._displayIntent);
    const amount =
      mode === "matched" ? num(bet.sizeMatched) : mode === "total" ? num(bet.size) : bet.sizeRemaining !== undefined ? num(bet.sizeRemaining) : num(bet.size);
    if (!amount) return 0;
    if (!isVenueBacked(bet)) return amount;
    const size = num(bet.size);
    if (rule === "cost" || mode === "matched") {
      const stakeValue = isNum(bet.displayStakeValue) ? bet.displayStakeValue : isNum(intent.displayStakeValue) ? intent.displayStakeValue : isNum(bet.orderValue) ? bet.orderValue : null;
      const stakeShare = stakeValue !== null && size > 0 ? (stakeValue * amount) / size : null;
      if (mode === "matched" && stakeShare !== null) return stakeShare;
      const typedShare = isNum(intent.displayTypedValue) && size > 0 ? (intent.displayTypedValue * amount) / size : null;
      const sell = str(bet.rawSide).toUpperCase() === "SELL";
      const pick = sell ? typedShare ?? stakeShare : stakeShare ?? typedShare;
      if (pick !== null && mode !== "matched") return pick;
      return isNum(bet.rawPrice) ? bet.rawPrice * amount : amount;
    }
    const price = [bet._displayPrice, intent.displayPrice, bet.price, bet.rawPrice].find(isNum);
    return price !== undefined ? price * amount : amount;
  }

  function sumOrdersByOdd(orders: readonly Dict[], center: number, rule: "cost" | "stake" = "stake"): number {
    const bucket = (p: number) => (p > 0 && p < 1 ? ticks.bucketProbabilityDisplayPrice(p) ?? p : p);
    const target = bucket(center);
    let sum = 0;
    for (const o of orders ?? []) {
      const p = [o._displayPrice, asDict(o._displayIntent).displayPrice, o.price].find(isNum);
      if (p === undefined || bucket(p) !== target) continue;
      sum += getDisplayAmount(o, "remaining", rule);
    }
    return roundTo(sum, 2);
  }

  return { create, getDisplayAmount, sumOrdersByOdd, mapVenueSide, routePrice };
}

export type BetProjection = ReturnType<typeof createBetProjection>;
