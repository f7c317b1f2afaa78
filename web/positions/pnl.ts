// What each runner is worth if it wins, what closing now would give at every ladder price,
// exposure, and what-if previews of new bets.
//
// Sizes mean different things on the two price forms: on a probability price (0 < p < 1) a BACK's
// size is its stake and a LAY's size is its liability (what it loses when the selection wins); on
// decimal odds both sizes are the backer's stake.
import { convertStake } from "../account/trading-constants";
import type { Ticks } from "../ladder/ticks";
import { estimateTakerFee, lookupTakerCostRate, DEFAULT_FEE_RATE } from "./fees";
import { routePrice } from "./bet-projection";
import { asDict, asList, isNum, num, roundTo, str, type Dict } from "./types";

export type PnlMap = Record<string, number>;

export interface ExchangeBet {
  selectionId?: unknown;
  side?: unknown;
  // A probability (0 < p < 1) or decimal odds.
  price?: unknown;
  avgPriceMatched?: unknown;
  // On a probability price: a BACK's stake, or a LAY's liability (what it loses if the selection
  // wins). On decimal odds: the backer's stake for both sides.
  size?: unknown;
  sizeMatched?: unknown;
  [k: string]: unknown;
}

const isLay = (side: unknown): boolean => {
  const s = str(side).toUpperCase();
  return s === "LAY" || s === "L" || s === "SELL";
};

// One bet's effect on a selection's P&L: `wins` is whether the bet's own selection wins.
export function betOutcome(bet: ExchangeBet, wins: boolean): number {
  const p = num(bet.avgPriceMatched) || num(bet.price);
  const s = num(bet.sizeMatched) || num(bet.size);
  if (!(p > 0) || !(s > 0)) return 0;
  const lay = isLay(bet.side);
  if (p < 1) {
    if (!lay) return wins ? ((1 - p) * s) / p : -s;
    return wins ? -s : (p * s) / (1 - p);
  }
  if (!lay) return wins ? s * (p - 1) : -s;
  return wins ? -s * (p - 1) : s;
}

const commissionScale = (v: number, commission: number, discount: number): number => (v > 0 ? v * (1 - commission * (1 - discount)) : v);

export interface PositionLike {
  yesShares?: number;
  noShares?: number;
  avgYesEntry?: number;
  avgNoEntry?: number;
  realizedPnL?: number;
  positionSide?: unknown;
  [k: string]: unknown;
}

export function derivePolymarketRunnerExposure(position: PositionLike | null | undefined) {
  const p = position ?? {};
  const yes = Math.max(0, num(p.yesShares));
  const no = Math.max(0, num(p.noShares));
  const ya = num(p.avgYesEntry);
  const na = num(p.avgNoEntry);
  return {
    backShares: yes,
    backAvgPrice: ya,
    backStake: roundTo(yes * ya, 4),
    layShares: no,
    layAvgPrice: na,
    layStake: roundTo(no * na, 4),
    netYesShares: roundTo(yes - no, 4),
    ifWinsPnl: roundTo(yes * (1 - ya) - no * na, 2),
    ifLosesPnl: roundTo(no * (1 - na) - yes * ya, 2),
  };
}

// Settled P&L of a runner's token position for a given outcome.
export function settledRunnerPnl(position: PositionLike, runnerWins: boolean): number {
  const yes = Math.max(0, num(position.yesShares));
  const no = Math.max(0, num(position.noShares));
  const ya = num(position.avgYesEntry);
  const na = num(position.avgNoEntry);
  const yesPart = runnerWins ? yes * (1 - ya) : -yes * ya;
  const noPart = runnerWins ? -no * na : no * (1 - na);
  return roundTo(num(position.realizedPnL) + yesPart + noPart, 2);
}

const idOf = (r: Dict): string => str(r.selectionId ?? r.id);
const route = (r: Dict, k: "backRoute" | "layRoute"): Dict => asDict(r[k]);

export function createPnlProjection({ ticks }: { ticks: Ticks }) {
  const hasDisplayInventoryRunner = (runner: Dict): boolean => !!runner.runnerInventory && !!(route(runner, "backRoute").tokenId || route(runner, "layRoute").tokenId);

  function findBinaryMirrorOriginalRunnerId(runners: readonly Dict[]): string | null {
    for (const r of runners) {
      for (const m of asList(asDict(r.activeOrders).matched).map(asDict)) {
        const intent = asDict(m._displayIntent);
        if (intent._isCloseOrder && str(m.rawSide).toUpperCase() !== "BUY") continue;
        if (intent.displayRunnerId !== undefined && str(intent.displayRunnerId) === idOf(r)) return idOf(r);
      }
    }
    return null;
  }

  function isBinaryMirrorRunner(runner: Dict, market: Dict, originalId: string | null, fallback = false): boolean {
    if (market.displayKind !== "binary_two_runner") return false;
    const inv = asDict(runner.runnerInventory);
    if (!fallback && inv._binaryIndependent) return false;
    if (inv._binaryIndependent) return false;
    const runners = asList(market.runners).map(asDict);
    if (originalId) return idOf(runner) !== originalId;
    if (fallback) {
      if (runners.length > 1 && !runners.some((r) => asDict(r.runnerInventory).positionSide === "lay")) return idOf(runner) !== idOf(runners[0]!);
    }
    return inv.positionSide === "lay";
  }

  function calculateDisplayMarketPnL(market: Dict): PnlMap {
    const runners = asList(market.runners).map(asDict);
    const original = findBinaryMirrorOriginalRunnerId(runners);
    const counted = runners.filter((r) => hasDisplayInventoryRunner(r) && !isBinaryMirrorRunner(r, market, original, true));
    const out: PnlMap = {};
    const totalFor = (winner: string) => roundTo(counted.reduce((s, r) => s + settledRunnerPnl(asDict(r.runnerInventory), idOf(r) === winner), 0), 2);
    const winner = market.winningSelectionId !== undefined && market.winningSelectionId !== null ? str(market.winningSelectionId) : null;
    for (const r of runners) out[idOf(r)] = totalFor(winner ?? idOf(r));
    return out;
  }

  function exitPrices(runner: Dict, market: Dict): number[] {
    const tick = num(runner.tickSize) || num(market.tickSize) || 0.01;
    const grid = ticks.getLadderTicks({ tickSize: tick, view: "fullRange" }) as readonly number[];
    if (grid.length && typeof grid[0] === "number") return [...grid];
    const state = Object.keys(asDict(runner.state)).map(Number).filter(Number.isFinite);
    if (state.length) return state;
    const t = tick === 0.001 ? 0.001 : 0.01;
    const out: number[] = [];
    for (let p = t; p < 1 - t / 2; p += t) out.push(roundTo(p, 3));
    return out;
  }

  // Exit P&L of a token position at every ladder price; only the unhedged shares pay the fee.
  function displayExitPnl(runner: Dict, market: Dict, feeRate: number): PnlMap {
    const inv = asDict(runner.runnerInventory);
    const yes = Math.max(0, num(inv.yesShares));
    const no = Math.max(0, num(inv.noShares));
    const realized = num(inv.realizedPnL);
    const out: PnlMap = {};
    const prices = exitPrices(runner, market);
    if (!yes && !no) {
      if (realized) for (const p of prices) out[String(p)] = roundTo(realized, 2);
      return out;
    }
    const backType = route(runner, "backRoute").routeType ?? "yes_token";
    const layType = route(runner, "layRoute").routeType ?? "no_token";
    const hedged = Math.min(yes, no);
    for (const w of prices) {
      const pb = routePrice(w, backType);
      const pl = routePrice(w, layType);
      const fee = estimateTakerFee({ shares: yes - hedged, price: pb, feeRate }) + estimateTakerFee({ shares: no - hedged, price: pl, feeRate });
      out[String(w)] = roundTo((pb - num(inv.avgYesEntry)) * yes + (pl - num(inv.avgNoEntry)) * no - fee + realized, 2);
    }
    return out;
  }

  function bestPrices(runner: Dict): { back: number | null; lay: number | null } {
    const best = asDict(runner.best);
    const back = [runner.bestBackBid, best.back, asDict(runner.lowest).back].find((v) => isNum(v) && v > 0) as number | undefined;
    const lay = [runner.bestLayBid, best.lay, asDict(runner.highest).lay].find((v) => isNum(v) && v > 0) as number | undefined;
    return { back: back ?? null, lay: lay ?? null };
  }

  // What of a runner's prices its display figures read, for a caller telling whether they can
  // have changed: the best prices and the taker rate that value its shares, and nothing for a
  // runner holding none, whose figures value no shares.
  function displayValuation(runner: Dict, market: Dict): { back: number | null; lay: number | null; rate: number | null } | null {
    const inv = asDict(runner.runnerInventory);
    if (!(num(inv.yesShares) > 0) && !(num(inv.noShares) > 0)) return null;
    return { ...bestPrices(runner), rate: lookupTakerCostRate(runner.conditionId, market.conditionId) };
  }

  function calculateDisplayRunnerExposureAndProfit(runner: Dict, market: Dict, runnerPnl = 0, options: { feeRate?: number } = {}) {
    const inv = asDict(runner.runnerInventory);
    const original = findBinaryMirrorOriginalRunnerId(asList(market.runners).map(asDict));
    if (isBinaryMirrorRunner(runner, market, original, true))
      return { exposure: 0, stakeLiability: 0, runnerBalance: 0, realized: 0, runnerPnL: runnerPnl, trade: null };
    const yes = Math.max(0, num(inv.yesShares));
    const no = Math.max(0, num(inv.noShares));
    const ya = num(inv.avgYesEntry);
    const na = num(inv.avgNoEntry);
    const { back, lay } = bestPrices(runner);
    const pb = back !== null ? routePrice(back, route(runner, "backRoute").routeType ?? "yes_token") : ya;
    const pl = lay !== null ? routePrice(lay, route(runner, "layRoute").routeType ?? "no_token") : na;
    const rate = options.feeRate ?? lookupTakerCostRate(runner.conditionId, market.conditionId) ?? DEFAULT_FEE_RATE;
    const fees = estimateTakerFee({ shares: yes, price: pb, feeRate: rate }) + estimateTakerFee({ shares: no, price: pl, feeRate: rate });
    return {
      exposure: roundTo(yes * ya - no * na, 2),
      stakeLiability: roundTo(yes * ya + no * na, 2),
      runnerBalance: roundTo((pb - ya) * yes + (pl - na) * no - fees + num(inv.realizedPnL), 2),
      realized: roundTo(num(inv.realizedPnL), 2),
      runnerPnL: runnerPnl,
      trade: null,
    };
  }

  function calculatePnL(betsBySelection: Record<string, readonly ExchangeBet[]>, options: { hedge?: boolean; betCommission?: number; percentage?: boolean; discountRate?: number; selectionIds?: readonly string[] } = {}): PnlMap {
    const commission = options.betCommission ?? 0;
    const discount = options.discountRate ?? 0;
    const ids = new Set([...(options.selectionIds ?? []), ...Object.keys(betsBySelection)]);
    const out: PnlMap = {};
    for (const s of ids) out[s] = 0;
    for (const [owner, bets] of Object.entries(betsBySelection)) for (const b of bets) for (const s of ids) out[s]! += betOutcome(b, s === owner);
    for (const s of ids) out[s] = roundTo(commissionScale(out[s]!, commission, discount), 2);
    return out;
  }

  function toStake(odd: number, size: number, side: string, betType = "stake"): number {
    if (betType === "stake") return size;
    return Number(convertStake({ side: isLay(side) ? "lay" : "back", odd, size, betType }).stake);
  }

  function calculateWhatIf(pnl: PnlMap, bet: { odd: number; size: number; side: string; currentRunnerId: string; betType?: string }): PnlMap {
    const out: PnlMap = { ...pnl };
    const stake = toStake(bet.odd, bet.size, bet.side, bet.betType);
    const b = { side: bet.side, price: bet.odd, size: stake };
    for (const s of Object.keys(out)) out[s] = roundTo(out[s]! + betOutcome(b, s === String(bet.currentRunnerId)), 2);
    return out;
  }

  function calculateWhatIfMultipleRunners(pnl: PnlMap, bets: readonly { odd: number; size: number; side: string; currentRunnerId: string; betType?: string; betCommission?: number }[]): PnlMap {
    let out: PnlMap = { ...pnl };
    for (const b of bets) out = calculateWhatIf(out, b);
    const commission = bets[0]?.betCommission ?? 0;
    for (const s of Object.keys(out)) out[s] = roundTo(out[s]! > 0 ? out[s]! * (1 - commission) : out[s]!, 2);
    return out;
  }

  function exitCalculations({ hedge = true, side, exitOdd, entryOdd, size }: { hedge?: boolean; side: string; exitOdd: number; entryOdd: number; size: number }): number {
    const lay = isLay(side);
    if (entryOdd > 0 && entryOdd < 1) {
      const shares = size / entryOdd;
      return lay ? (entryOdd - exitOdd) * shares : (exitOdd - entryOdd) * shares;
    }
    if (!lay) return hedge ? (entryOdd / exitOdd - 1) * size : (entryOdd - exitOdd) * size;
    return hedge ? (1 - entryOdd / exitOdd) * size : (exitOdd - entryOdd) * size;
  }

  function calculateExitPnL(bets: readonly ExchangeBet[], options: { hedge?: boolean; betCommission?: number; discountRate?: number; percentage?: boolean } = {}): PnlMap {
    const out: PnlMap = {};
    if (!bets.length) return out;
    const probability = bets.some((b) => {
      const p = num(b.avgPriceMatched) || num(b.price);
      return p > 0 && p < 1;
    });
    const milli = bets.some((b) => num(b.tickSize) === 0.001);
    const prices = probability ? (ticks.getLadderTicks({ tickSize: milli ? 0.001 : 0.01, view: "fullRange" }) as readonly number[]) : (ticks.default as readonly number[]);
    const total = bets.reduce((s, b) => s + (num(b.sizeMatched) || num(b.size)), 0);
    const commission = options.betCommission ?? 0;
    const discount = options.discountRate ?? 0;
    for (const exit of prices) {
      let sum = 0;
      for (const b of bets) sum += exitCalculations({ hedge: options.hedge, side: str(b.side), exitOdd: exit, entryOdd: num(b.avgPriceMatched) || num(b.price), size: num(b.sizeMatched) || num(b.size) });
      sum = commissionScale(sum, commission, discount);
      out[String(exit)] = roundTo(options.percentage && total ? sum / total : sum, 2);
    }
    return out;
  }

  function calculateMarketExitPnL(market: Dict, options: { hedge?: boolean; betCommission?: number; discountRate?: number; exitPnlTakerPricing?: boolean; marketGlobal?: Dict; matchedBySelection?: Record<string, ExchangeBet[]> } = {}): Record<string, PnlMap> {
    const takerPricing = options.exitPnlTakerPricing ?? (asDict(options.marketGlobal).exitPnlTakerPricing as boolean | undefined) ?? true;
    const out: Record<string, PnlMap> = {};
    for (const r of asList(market.runners).map(asDict)) {
      if (hasDisplayInventoryRunner(r)) {
        const rate = takerPricing ? lookupTakerCostRate(r.conditionId, market.conditionId) ?? DEFAULT_FEE_RATE : num(market.feeRate);
        out[idOf(r)] = displayExitPnl(r, market, rate);
      } else {
        const matched = options.matchedBySelection?.[idOf(r)] ?? (asList(asDict(r.activeOrders).matched) as ExchangeBet[]);
        out[idOf(r)] = calculateExitPnL(matched, options);
      }
    }
    return out;
  }

  function calculateExposureAndProfit(runner: Dict, exitPnl: PnlMap, runnerPnl = 0) {
    const matched = asList(asDict(runner.activeOrders).matched).map(asDict);
    let exposure = 0;
    let liability = 0;
    let lowestBack = Infinity;
    let highestLay = -Infinity;
    const valid = (p: number) => (p > 0 && p < 1) || (p >= 1 && p <= 1000) ? p : 1.01;
    for (const b of matched) {
      const size = num(b.sizeMatched) || num(b.size);
      const price = valid(num(b.avgPriceMatched) || num(b.price));
      if (isLay(b.side)) {
        exposure -= size * price;
        liability -= size;
        highestLay = Math.max(highestLay, price);
      } else {
        exposure += size * price;
        liability += size;
        lowestBack = Math.min(lowestBack, price);
      }
    }
    const at = (p: number) => (Number.isFinite(p) ? exitPnl[String(p)] : undefined);
    const candidates = [at(lowestBack), at(highestLay)].filter(isNum);
    const balance = candidates.length ? Math.min(...candidates) : 0;
    const clean = (v: number) => (Math.abs(v) < 0.01 ? 0 : roundTo(v, 2));
    return { exposure: clean(exposure), stakeLiability: clean(liability), runnerBalance: roundTo(balance, 2), realized: 0, runnerPnL: runnerPnl, trade: null };
  }

  return {
    exitCalculations,
    calculateWhatIf,
    calculateWhatIfMultipleRunners,
    calculateExitPnL,
    calculatePnL,
    calculateMarketExitPnL,
    calculateExposureAndProfit,
    calculateDisplayMarketPnL,
    calculateDisplayRunnerExposureAndProfit,
    displayValuation,
    findBinaryMirrorOriginalRunnerId,
    isBinaryMirrorRunner,
    hasDisplayInventoryRunner,
    derivePolymarketRunnerExposure,
    displayExitPnl,
  };
}

export type PnlProjection = ReturnType<typeof createPnlProjection>;
