// What a market window derives from its current market for the ladders and the bet panel: the bet
// lists, the fingerprints that decide when profit and loss is worth recomputing, the ladders shown
// first, and the stake plan of each runner. Pure: no React, no storage.
import { STAKE_PLANS } from "../ladder/settings-model";
import { isPlainObject, type Rec } from "./frames";

export type StakePlan = (typeof STAKE_PLANS)[number];
export const FALLBACK_STAKE_PLAN: StakePlan = "liability";
export const isStakePlan = (v: unknown): v is StakePlan => typeof v === "string" && (STAKE_PLANS as readonly string[]).includes(v);

const runnersOf = (m: unknown): Rec[] => (isPlainObject(m) && Array.isArray(m.runners) ? (m.runners.filter(isPlainObject) as Rec[]) : []);
const ordersOf = (r: Rec, k: string): Rec[] => {
  const ao = isPlainObject(r.activeOrders) ? r.activeOrders : {};
  return Array.isArray(ao[k]) ? ((ao[k] as unknown[]).filter(isPlainObject) as Rec[]) : [];
};
export const runnerIdOf = (r: Rec): string => String(r.selectionId ?? r.id ?? "");

// ---- bets ------------------------------------------------------------------------------------------------

export interface MarketBets {
  unMatchedBets: Rec[];
  matchedBets: Rec[];
  matchedLay: Rec[];
  matchedBack: Rec[];
  unMatchedLay: Rec[];
  unMatchedBack: Rec[];
  pendingBets: Rec[];
}

export function gatherBets(market: unknown): MarketBets {
  const out: MarketBets = { unMatchedBets: [], matchedBets: [], matchedLay: [], matchedBack: [], unMatchedLay: [], unMatchedBack: [], pendingBets: [] };
  for (const r of runnersOf(market)) {
    out.unMatchedBets.push(...ordersOf(r, "unmatched"));
    out.matchedBets.push(...ordersOf(r, "matched"));
    out.pendingBets.push(...ordersOf(r, "pending"));
  }
  const isLay = (b: Rec) => String(b.side ?? "").toUpperCase() === "LAY";
  out.matchedLay = out.matchedBets.filter(isLay);
  out.matchedBack = out.matchedBets.filter((b) => !isLay(b));
  out.unMatchedBack = out.unMatchedBets.filter((b) => !isLay(b));
  out.unMatchedLay = out.unMatchedBets.filter(isLay);
  return out;
}

// ---- fingerprints ----------------------------------------------------------------------------------------

const bestOf = (r: Rec, k: "back" | "lay") => (isPlainObject(r.best) ? r.best[k] : undefined);

export function pricesFingerprint(market: unknown): string {
  return runnersOf(market)
    .map((r) => [runnerIdOf(r), r.bestBackBid, r.bestLayBid, r.ltp, bestOf(r, "back"), bestOf(r, "lay"), r.highestLay, r.lowestBack].map((v) => String(v ?? "")).join(":"))
    .join("|");
}

// A runner's part of the fingerprint, kept under its order lists' record with the position and id
// it was written for: the fold shares both across price changes, which are most commits.
const positionTexts = new WeakMap<Rec, { inventory: unknown; id: string; text: string }>();

function runnerPositionText(r: Rec): string {
  const orders = isPlainObject(r.activeOrders) ? r.activeOrders : null;
  const id = runnerIdOf(r);
  const kept = orders ? positionTexts.get(orders) : undefined;
  if (kept && kept.inventory === r.runnerInventory && kept.id === id) return kept.text;
  const text = positionText(r);
  if (orders) positionTexts.set(orders, { inventory: r.runnerInventory, id, text });
  return text;
}

export function positionsFingerprint(market: unknown): string {
  return runnersOf(market).map(runnerPositionText).join("|");
}

function positionText(r: Rec): string {
  const inv = isPlainObject(r.runnerInventory) ? r.runnerInventory : {};
  const head = [runnerIdOf(r), inv.yesShares, inv.noShares, inv.avgYesEntry, inv.avgNoEntry, inv.realizedPnl ?? inv.realized].map((v) => String(v ?? "")).join(":");
  const unmatched = ordersOf(r, "unmatched")
    .map((o) => [o.betId ?? o.id, o.price, o.sizeRemaining ?? o.remaining].map((v) => String(v ?? "")).join(","))
    .join(";");
  const matched = ordersOf(r, "matched")
    .map((o) => [o.betId ?? o.id, o.sizeMatched ?? o.size].map((v) => String(v ?? "")).join(","))
    .join(";");
  return `${head}:U${unmatched}:M${matched}`;
}

// ---- displayed ladders -------------------------------------------------------------------------------------

// A binary yes/no question shown as two mirrored runners: one ladder shows both.
export const isMirrorMarket = (market: unknown): boolean => isPlainObject(market) && market.displayKind === "binary_two_runner";
export const isOutrightMarket = (market: unknown): boolean => isPlainObject(market) && market.displayKind === "outright_nway";

export function orderRunners(market: unknown, orderBy: unknown): string[] {
  const rs = [...runnersOf(market)];
  if (orderBy === "favourite") {
    const ltp = (r: Rec) => {
      const v = Number(r.lastPriceTraded ?? r.ltp);
      return Number.isFinite(v) ? v : -Infinity;
    };
    rs.sort((a, b) => ltp(b) - ltp(a));
  } else rs.sort((a, b) => (Number(a.sortPriority) || 0) - (Number(b.sortPriority) || 0));
  return rs.map(runnerIdOf);
}

// Keeps existing runners only, cuts to `max`, and fills up from `fillFrom` when asked.
export function normaliseDisplayed(list: readonly unknown[], market: unknown, max: number, fillFrom?: readonly string[]): string[] {
  const ids = new Set(runnersOf(market).map(runnerIdOf));
  const out: string[] = [];
  for (const id of list.map(String)) if (ids.has(id) && !out.includes(id)) out.push(id);
  if (fillFrom) for (const id of fillFrom) if (out.length < max && ids.has(id) && !out.includes(id)) out.push(id);
  return out.slice(0, Math.max(1, max));
}

export interface DisplayChoice {
  // The saved layout plan for the market, and the saved order of its layout bucket.
  plan?: readonly unknown[] | null;
  bucketOrder?: readonly unknown[] | null;
  orderBy?: unknown;
  maxLadders: number;
}

export function chooseDisplayedRunners(market: unknown, c: DisplayChoice): string[] {
  const mirror = isMirrorMarket(market);
  const ordered = orderRunners(market, c.orderBy);
  if (c.plan?.length) return normaliseDisplayed(c.plan, market, Math.max(c.maxLadders, c.plan.length));
  if (c.bucketOrder?.length && !mirror && !isOutrightMarket(market)) return normaliseDisplayed(c.bucketOrder, market, c.maxLadders, ordered);
  if (mirror) return ordered.slice(0, 1);
  return normaliseDisplayed(ordered, market, c.maxLadders);
}

// ---- stake plans -------------------------------------------------------------------------------------------

export interface StakeContext {
  globalMode: boolean;
  definitionPlan: unknown;
  settingDefault: unknown;
  override?: unknown;
}

export function resolveStakePlan(c: StakeContext): StakePlan {
  const candidates = c.globalMode ? [c.definitionPlan, c.settingDefault] : [c.override, c.settingDefault];
  return (candidates.find(isStakePlan) as StakePlan | undefined) ?? FALLBACK_STAKE_PLAN;
}

export const overrideKey = (marketId: unknown, runnerId: unknown): string => `${String(marketId)}::${String(runnerId)}`;

// The one-time migrations of a stored market definition: an unknown plan becomes "stake"; a
// definition never forced gets "liability" once; the per-ladder default is seeded once.
export function migrateDefinition(definition: Rec, marketGlobal: Rec): { definition: Rec; settings: Array<{ path: string; value: unknown }> } {
  const next: Rec = { ...definition };
  const wasForced = next.liabilityDefaultForced === true;
  if (next.betStakePlan !== undefined && !isStakePlan(next.betStakePlan)) next.betStakePlan = "stake";
  if (!wasForced) {
    next.betStakePlan = "liability";
    next.liabilityDefaultForced = true;
  }
  const settings: Array<{ path: string; value: unknown }> = [];
  if (marketGlobal.perLadderStakeModeSeeded !== true) {
    const plan = wasForced && isStakePlan(next.betStakePlan) ? next.betStakePlan : "liability";
    if (marketGlobal.defaultStakeType !== plan) settings.push({ path: "marketGlobal.defaultStakeType", value: plan });
    settings.push({ path: "marketGlobal.perLadderStakeModeSeeded", value: true });
  }
  return { definition: next, settings };
}
