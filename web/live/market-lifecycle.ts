// The periodic checks of a window's active markets: staleness (no trusted live data for a market),
// the stale mark after the page comes back from being hidden, and the pruning of empty ladder rows
// of busy runners. Pure: each check takes a map and answers a new one, never touching the old.
import type { ActiveMarkets } from "./active-markets-store";
import { isPlainObject, type Rec } from "./frames";

export const MARKET_STALE_AFTER_MS = 45_000;
export const STALE_CHECK_MS = 10_000;
export const HIDDEN_STALE_AFTER_MS = 30_000;
export const PRUNE_AFTER_UPDATES = 100;

const runnersOf = (m: Rec): Rec[] => (Array.isArray(m.runners) ? (m.runners.filter(isPlainObject) as Rec[]) : []);

function routeToken(r: Rec, key: "backRoute" | "layRoute"): string | null {
  const route = r[key];
  return isPlainObject(route) && route.tokenId != null && route.tokenId !== "" ? String(route.tokenId) : null;
}

// Every token id a market's runners trade on.
export function marketTokens(m: Rec): string[] {
  const out = new Set<string>();
  for (const r of runnersOf(m))
    for (const t of [routeToken(r, "backRoute"), routeToken(r, "layRoute"), ...(Array.isArray(r.routeTokenIds) ? r.routeTokenIds : [])])
      if (t != null && t !== "") out.add(String(t));
  return [...out];
}

function withStale(m: Rec, stale: boolean): Rec {
  const runners = runnersOf(m).map((r) => {
    if (!!r._stale === stale) return r;
    if (stale) return { ...r, _stale: true };
    const { _stale: _s, ...rest } = r;
    return rest;
  });
  if (stale) return { ...m, _stale: true, runners };
  const { _stale: _s, ...rest } = m;
  return { ...rest, runners };
}

export interface StaleCheck {
  now: number;
  // The later of the last market-frame time and the time of the first check.
  referenceMs: number;
  subscribedTokens: readonly string[];
}

// Undocked market window: stale when nothing came for 45 s, or when one of its tokens is no longer
// subscribed. Answers the new map (the old one when nothing changed) and the tokens of markets that
// just turned stale, whose book hashes are to be forgotten.
export function checkStaleness(markets: ActiveMarkets, c: StaleCheck): { markets: ActiveMarkets; changed: boolean; newlyStale: string[] } {
  const silent = c.now - c.referenceMs > MARKET_STALE_AFTER_MS;
  const subscribed = new Set(c.subscribedTokens);
  let changed = false;
  const newlyStale: string[] = [];
  const next: ActiveMarkets = {};
  for (const [id, m] of Object.entries(markets)) {
    if (!isPlainObject(m)) {
      next[id] = m;
      continue;
    }
    const missing = runnersOf(m).some((r) => {
      const back = routeToken(r, "backRoute");
      const lay = routeToken(r, "layRoute");
      return (back !== null && !subscribed.has(back)) || (lay !== null && !subscribed.has(lay));
    });
    const stale = silent || missing;
    if (stale === !!m._stale) {
      next[id] = m;
      continue;
    }
    changed = true;
    if (stale) newlyStale.push(...marketTokens(m));
    next[id] = withStale(m, stale);
  }
  return { markets: changed ? next : markets, changed, newlyStale };
}

// On return after a long hide every market turns stale at once, until fresh data clears it.
export function markAllStale(markets: ActiveMarkets, now: number): { markets: ActiveMarkets; tokens: string[] } {
  const next: ActiveMarkets = {};
  const tokens: string[] = [];
  for (const [id, m] of Object.entries(markets)) {
    if (!isPlainObject(m)) {
      next[id] = m;
      continue;
    }
    const last = Number(m._lastUpdateMs);
    const marked = withStale(m, true);
    if (!(last > 0)) marked._lastUpdateMs = now - MARKET_STALE_AFTER_MS - 1;
    next[id] = marked;
    tokens.push(...marketTokens(m));
  }
  return { markets: next, tokens };
}

function virtualPrices(r: Rec): Set<string> {
  const out = new Set<string>();
  const vb = r.virtualBets;
  if (!isPlainObject(vb)) return out;
  for (const side of ["back", "lay"])
    for (const b of Array.isArray(vb[side]) ? (vb[side] as unknown[]) : [])
      if (Array.isArray(b) && b[0] != null) out.add(String(Number(b[0])));
      else if (isPlainObject(b) && b.price != null) out.add(String(Number(b.price)));
  return out;
}

const zero = (v: unknown): boolean => !Number(v);

function prunedRows(rows: unknown, keep: Set<string>): { rows: unknown; pruned: boolean } {
  if (Array.isArray(rows)) {
    const kept = rows.filter((row) => !(isPlainObject(row) && zero(row.lay) && zero(row.back) && zero(row.traded) && !keep.has(String(Number(row.price)))));
    return { rows: kept, pruned: kept.length !== rows.length };
  }
  if (isPlainObject(rows)) {
    const kept: Rec = {};
    let pruned = false;
    for (const [price, row] of Object.entries(rows)) {
      const p = String(Number(isPlainObject(row) && row.price != null ? row.price : price));
      if (isPlainObject(row) && zero(row.lay) && zero(row.back) && zero(row.traded) && !keep.has(p)) pruned = true;
      else kept[price] = row;
    }
    return { rows: pruned ? kept : rows, pruned };
  }
  return { rows, pruned: false };
}

// Main window: runners folded 100 times or more lose their empty ladder rows; the count restarts.
export function pruneBusyRunners(markets: ActiveMarkets): { markets: ActiveMarkets; changed: boolean } {
  let changed = false;
  const next: ActiveMarkets = {};
  for (const [id, m] of Object.entries(markets)) {
    if (!isPlainObject(m) || !runnersOf(m).some((r) => Number(r._updateCount) >= PRUNE_AFTER_UPDATES)) {
      next[id] = m;
      continue;
    }
    changed = true;
    next[id] = {
      ...m,
      runners: runnersOf(m).map((r) => {
        if (!(Number(r._updateCount) >= PRUNE_AFTER_UPDATES)) return r;
        const field = r.rawState !== undefined ? "rawState" : "state";
        const { rows } = prunedRows(r[field], virtualPrices(r));
        return { ...r, [field]: rows, _updateCount: 0 };
      }),
    };
  }
  return { markets: changed ? next : markets, changed };
}
