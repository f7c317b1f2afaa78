// Book prices of the up tokens for the crypto rows, the open prices still missing, and the
// coins' price-target markets.
import { useEffect, useRef, useState } from "react";
import { CLOB_LAST_TRADES_PRICES_URL, CLOB_PRICES_URL, httpRequest, restHeaders } from "../account/venue-http";
import { MONTH_NAMES, easternWallTime, type CryptoCoin, type WindowBounds } from "./crypto-markets";
import { fetchOpenPrice } from "./crypto-events";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

// ---- book prices ------------------------------------------------------------------------------------

export interface TokenPrices {
  bid: number | null;
  ask: number | null;
  last: number | null;
}

export const BOOK_POLL_MS = 3_000;
export const BOOK_POLL_MAX_MS = 30_000;

export type PricesReader = (tokenIds: string[]) => Promise<Record<string, { bid: number | null; ask: number | null }>>;
export type LastReader = (tokenIds: string[]) => Promise<Record<string, number | null>>;

const num = (v: unknown): number | null => {
  const n = typeof v === "string" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : null;
};

export const readBookPrices: PricesReader = async (ids) => {
  const body = JSON.stringify(ids.flatMap((token_id) => [{ token_id, side: "BUY" }, { token_id, side: "SELL" }]));
  const answer = await httpRequest(CLOB_PRICES_URL, { method: "POST", headers: restHeaders(), body });
  if (!answer || answer.status !== 200 || !isRec(answer.data)) throw new Error(`prices ${answer?.status ?? 0}`);
  const out: Record<string, { bid: number | null; ask: number | null }> = {};
  for (const id of ids) {
    const p = isRec(answer.data[id]) ? (answer.data[id] as Rec) : {};
    out[id] = { bid: num(p.BUY), ask: num(p.SELL) };
  }
  return out;
};

export const readLastTrades: LastReader = async (ids) => {
  const answer = await httpRequest(CLOB_LAST_TRADES_PRICES_URL, { method: "POST", headers: restHeaders(), body: JSON.stringify(ids.map((token_id) => ({ token_id }))) });
  if (!answer || answer.status !== 200 || !Array.isArray(answer.data)) throw new Error(`last trades ${answer?.status ?? 0}`);
  const out: Record<string, number | null> = {};
  for (const r of answer.data) if (isRec(r)) out[String(r.token_id)] = num(r.price);
  return out;
};

// Polls while the page is visible: bid and ask every 3 s, last trades on every third read; a
// failure doubles the wait up to 30 s, a success resets it; only a change is published.
export function createBookPricePoller({
  tokenIds, onChange, readPrices = readBookPrices, readLast = readLastTrades,
  visible = () => typeof document === "undefined" || document.visibilityState !== "hidden",
}: {
  tokenIds: string[];
  onChange: (prices: Record<string, TokenPrices>) => void;
  readPrices?: PricesReader;
  readLast?: LastReader;
  visible?: () => boolean;
}) {
  let current: Record<string, TokenPrices> = {};
  let delay = BOOK_POLL_MS;
  let reads = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const tick = async () => {
    timer = null;
    if (stopped) return;
    if (!visible() || !tokenIds.length) return arm(BOOK_POLL_MS);
    try {
      const withLast = reads % 3 === 0;
      reads++;
      const [book, last] = await Promise.all([readPrices(tokenIds), withLast ? readLast(tokenIds) : Promise.resolve(null)]);
      const next: Record<string, TokenPrices> = {};
      for (const id of tokenIds)
        next[id] = { bid: book[id]?.bid ?? null, ask: book[id]?.ask ?? null, last: last ? (last[id] ?? null) : (current[id]?.last ?? null) };
      if (JSON.stringify(next) !== JSON.stringify(current)) {
        current = next;
        if (!stopped) onChange(next);
      }
      delay = BOOK_POLL_MS;
    } catch {
      delay = Math.min(BOOK_POLL_MAX_MS, delay * 2);
    }
    arm(delay);
  };
  const arm = (ms: number) => {
    if (!stopped) timer = setTimeout(tick, ms);
  };
  void tick();
  return {
    stop() {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
    },
  };
}

export function useBookPrices({ tokenIds, enabled }: { tokenIds: string[]; enabled: boolean }): Record<string, TokenPrices> {
  const [prices, setPrices] = useState<Record<string, TokenPrices>>({});
  const key = tokenIds.join(",");
  useEffect(() => {
    if (!enabled || !key) return;
    const poller = createBookPricePoller({ tokenIds: key.split(","), onChange: setPrices });
    return () => poller.stop();
  }, [key, enabled]);
  return prices;
}

export interface OpenPriceRequest {
  coin: CryptoCoin;
  windowId: string;
  bounds: WindowBounds;
  event: Rec;
  slug: string;
}

// Fetches the open prices still missing; retries ride on the fetch records' 10 s spacing.
export function useOpenPrices(requests: readonly OpenPriceRequest[]): Record<string, number> {
  const [found, setFound] = useState<Record<string, number>>({});
  const latest = useRef(requests);
  latest.current = requests;
  const key = requests.map((r) => r.slug).join(",");
  useEffect(() => {
    if (!key) return;
    let current = true;
    const run = () =>
      latest.current.forEach((r) =>
        void fetchOpenPrice(r).then((p) => {
          if (current && p !== null) setFound((f) => (f[r.slug] === p ? f : { ...f, [r.slug]: p }));
        }),
      );
    run();
    const timer = setInterval(run, 10_000);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [key]);
  return found;
}

// ---- price targets ----------------------------------------------------------------------------------

// The slugs of a coin's target markets for a period (a week spanning two years gives two).
export function targetSlugs(coin: CryptoCoin, kind: "weekly" | "monthly" | "yearly", bounds: WindowBounds): string[] {
  const base = `what-price-will-${coin.targetName}-hit`;
  const first = easternWallTime(bounds.start);
  if (kind === "yearly") return [`${base}-before-${first.year + 1}`];
  if (kind === "monthly") return [`${base}-in-${MONTH_NAMES[first.month - 1]}-${first.year}`];
  const last = easternWallTime(bounds.end - 86_400_000 / 2);
  const range =
    first.month === last.month
      ? `${MONTH_NAMES[first.month - 1]}-${first.day}-${last.day}`
      : `${MONTH_NAMES[first.month - 1]}-${first.day}-${MONTH_NAMES[last.month - 1]}-${last.day}`;
  return [...new Set([first.year, last.year])].map((y) => `${base}-${range}-${y}`);
}

const MULTIPLIER: Record<string, number> = { k: 1e3, m: 1e6, b: 1e9 };
const dollars = (text: string, unit = "") => Number(text.replace(/,/g, "")) * (MULTIPLIER[unit.toLowerCase()] ?? 1);

export interface TargetLevel {
  direction: "up" | "down";
  level: number;
  market: Rec;
}

// A target market: an active two-token market whose title is an arrow and a level, or whose
// question names reaching or dipping to a level.
export function targetLevelOf(market: Rec): TargetLevel | null {
  if (market.active === false || market.closed === true) return null;
  const tokens = Array.isArray(market.clobTokenIds) ? market.clobTokenIds : [];
  if (tokens.length !== 2) return null;
  const title = String(market.groupItemTitle ?? "").trim();
  const arrow = /^([↑↓])\s*\$?\s*([\d,]+(?:\.\d+)?)\s*([kmb])?$/i.exec(title);
  if (arrow) return { direction: arrow[1] === "↑" ? "up" : "down", level: dollars(arrow[2]!, arrow[3]), market };
  const q = String(market.question ?? "");
  const m = /\b(reach|hit|above|exceed|dip to|drop to|fall to|below)\b[^$\d]*\$\s*([\d,]+(?:\.\d+)?)\s*([kmb])?\b/i.exec(q);
  if (!m) return null;
  const down = /dip to|drop to|fall to|below/i.test(m[1]!);
  return { direction: down ? "down" : "up", level: dollars(m[2]!, m[3]), market };
}

export function nearestTargets(markets: readonly Rec[], live: number | null): { above: TargetLevel | null; below: TargetLevel | null; levels: number } {
  const byDir = { up: new Map<number, TargetLevel>(), down: new Map<number, TargetLevel>() };
  for (const m of markets) {
    const t = targetLevelOf(m);
    if (t && !byDir[t.direction].has(t.level)) byDir[t.direction].set(t.level, t);
  }
  const up = [...byDir.up.values()].sort((a, b) => a.level - b.level);
  const down = [...byDir.down.values()].sort((a, b) => a.level - b.level);
  return {
    above: live === null ? null : (up.find((t) => t.level > live) ?? null),
    below: live === null ? null : ([...down].reverse().find((t) => t.level < live) ?? null),
    levels: up.length + down.length,
  };
}
