// The market-insight helpers that the navigator's live trade feed shares with the insight window:
// polling intervals and visibility, which feeds run, the market record's state, and venue trade
// records turned into rows. Pure.
import { knownNumber } from "./holder-tags";

export const INSIGHT_POLL_FAST_MS = 20_000;
export const INSIGHT_POLL_MEDIUM_MS = 30_000;
export const INSIGHT_POLL_SLOW_MS = 300_000;

export type Side = "back" | "lay";

export interface TradeRow {
  wallet: string;
  name: string;
  side: Side;
  direction: string;
  price?: number;
  shares?: number;
  value?: number;
  ts?: number;
  tx: string;
  count?: number;
}

export interface MarketState {
  closed: boolean;
  slug?: string;
  prices: Record<string, number>;
}

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));

// Venue times: at most 10 integer digits are seconds, longer ones milliseconds.
export function venueSeconds(v: unknown): number | undefined {
  const n = knownNumber(v);
  if (n === undefined) return undefined;
  return String(Math.trunc(Math.abs(n))).length <= 10 ? n : n / 1000;
}

export function isPollingVisible({ docHidden, minimized, visible }: { docHidden?: boolean; minimized?: boolean; visible?: boolean }): boolean {
  return !docHidden && !minimized && visible !== false;
}

export interface InsightFeeds {
  holders: boolean;
  marketState: boolean;
  live: boolean;
  detail: boolean;
  enrich: boolean;
}

export function insightFeeds({ tab, active, closed, ready }: { tab: string; active: boolean; closed: boolean; ready: boolean }): InsightFeeds {
  const open = ready && !closed;
  return {
    holders: open && tab === "holders" && active,
    marketState: open && active,
    live: open && tab === "activity",
    detail: open && active,
    enrich: ready && active,
  };
}

export function isDue(last: number | null | undefined, now: number, interval: number): boolean {
  return last === null || last === undefined || now - last >= interval;
}

// Two ticks further apart than this mean the machine slept in between.
export function isSleepGap(previousTick: number, tick: number, interval: number): boolean {
  return tick - previousTick > Math.max(2 * interval, 120_000);
}

export function parseMarketTokens(record: unknown): MarketState | undefined {
  if (!isRec(record)) return undefined;
  const prices: Record<string, number> = {};
  let winner = false;
  for (const t of Array.isArray(record.tokens) ? record.tokens : []) {
    if (!isRec(t)) continue;
    if (t.winner === true) winner = true;
    const price = knownNumber(t.price);
    if (t.token_id !== undefined && t.token_id !== null && typeof t.price === "number" && price !== undefined)
      prices[text(t.token_id)] = price;
  }
  const slug = typeof record.market_slug === "string" && record.market_slug !== "" ? record.market_slug : undefined;
  return { closed: record.closed === true || winner, slug, prices };
}

// The shown name of a venue wallet record.
export function walletName(row: Rec, wallet: string): string {
  const name = text(row.name);
  if (name) return name;
  const pseudonym = text(row.pseudonym);
  if (pseudonym) return pseudonym;
  return `${wallet.slice(0, 8)}…`;
}

// Back for the yes token; without the two ids, outcome index 0 is back.
export function sideOf(asset: unknown, outcomeIndex: unknown, yesTokenId?: string): Side {
  const a = text(asset);
  if (a && yesTokenId) return a === yesTokenId ? "back" : "lay";
  return knownNumber(outcomeIndex) === 0 ? "back" : "lay";
}

export function holderTradesFromFeed(
  rows: unknown,
  { yesTokenId, conditionId, limit = 100 }: { yesTokenId?: string; conditionId?: string; limit?: number },
): TradeRow[] {
  const list = Array.isArray(rows) ? rows.filter(isRec) : [];
  const out: TradeRow[] = [];
  for (const r of list) {
    if (conditionId) {
      const c = r.conditionId ?? r.market;
      if (text(c).toLowerCase() !== conditionId.toLowerCase()) continue;
    }
    const wallet = text(r.proxyWallet ?? r.wallet);
    const price = knownNumber(r.price);
    const shares = knownNumber(r.size);
    const usdc = knownNumber(r.usdcSize);
    out.push({
      wallet,
      name: walletName(r, wallet),
      side: sideOf(r.asset, r.outcomeIndex, yesTokenId),
      direction: text(r.side).toUpperCase(),
      price,
      shares,
      value: price !== undefined && shares !== undefined ? price * shares : usdc,
      ts: venueSeconds(r.timestamp),
      tx: text(r.transactionHash),
    });
  }
  out.sort((a, b) => (b.ts ?? 0) - (a.ts ?? 0));
  return out.slice(0, Math.max(0, limit));
}
