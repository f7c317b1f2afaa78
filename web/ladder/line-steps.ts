// The line stepper of totals and spread markets: the next line up and down among the event's
// markets of the same kind, read once a minute per event and shared between the ladders asking.
import { useEffect, useState } from "react";
import { useServices } from "./services-hub";

type Dict = Record<string, unknown>;

export type LineFamily = "totals" | "spreads";

export function lineFamily(market: Dict | null | undefined): LineFamily | null {
  const type = String(market?.sportsMarketType ?? "").toLowerCase();
  if (!type) return null;
  if (type === "totals" || type === "total" || type.endsWith("_totals") || type.endsWith("_total") || type === "total_corners") return "totals";
  if (type.endsWith("spread") || type.endsWith("spreads") || type.endsWith("handicap")) return "spreads";
  return null;
}

const lineOf = (market: Dict): number | null => {
  const n = typeof market.line === "number" ? market.line : typeof market.line === "string" && market.line.trim() ? Number(market.line) : NaN;
  return Number.isFinite(n) ? n : null;
};

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// Markets of one ladder of lines share a key: their type, threshold and their label without the
// line's number.
export function lineKey(market: Dict): string {
  const raw = String(market.groupItemTitle ?? market.marketName ?? market.question ?? "");
  let label = raw.replace(/\s*[([][^)\]]*[)\]]\s*$/, "");
  const line = lineOf(market);
  if (line !== null) {
    const n = escape(String(Math.abs(line)));
    label = label.replace(new RegExp(`[+-]?${n}(?![0-9])`, "g"), "");
  }
  label = label.toLowerCase().replace(/[^a-z0-9]/g, "");
  return `${String(market.sportsMarketType ?? "")}|${String(market.groupItemThreshold ?? "")}|${label}`;
}

export interface LineStep {
  market: Dict;
  line: number;
  label: string;
}

const stepLabel = (line: number, family: LineFamily) => (family === "spreads" && line > 0 ? `+${line}` : String(line));

export function lineSteps(current: Dict | null | undefined, markets: readonly unknown[]): { next: LineStep | null; prev: LineStep | null } {
  const family = lineFamily(current);
  const here = current ? lineOf(current) : null;
  if (!current || !family || here === null) return { next: null, prev: null };
  const key = lineKey(current);
  const byLine = new Map<number, Dict>();
  for (const m of markets) {
    if (!m || typeof m !== "object") continue;
    const d = m as Dict;
    if (d.active === false || d.closed === true || lineFamily(d) !== family || lineKey(d) !== key) continue;
    const line = lineOf(d);
    if (line !== null && !byLine.has(line)) byLine.set(line, d);
  }
  let next: number | null = null;
  let prev: number | null = null;
  for (const line of byLine.keys()) {
    if (line > here && (next === null || line < next)) next = line;
    if (line < here && (prev === null || line > prev)) prev = line;
  }
  const step = (line: number | null) => (line === null ? null : { market: byLine.get(line)!, line, label: stepLabel(line, family) });
  return { next: step(next), prev: step(prev) };
}

// ---- the event reads ----------------------------------------------------------------------------

export const LINE_READ_TTL_MS = 60_000;
export const LINE_READ_LIMIT = 64;

type Read = (args: { eventId: string; eventIds: string[] }) => Promise<unknown[]>;

export function createEventMarketsCache({ now = () => Date.now() }: { now?: () => number } = {}) {
  const entries = new Map<string, { at: number; value: Promise<unknown[]> }>();
  return {
    read(key: string, load: () => Promise<unknown[]>): Promise<unknown[]> {
      const hit = entries.get(key);
      if (hit && now() - hit.at < LINE_READ_TTL_MS) return hit.value;
      const value = load().then(
        (list) => (Array.isArray(list) ? list : []),
        () => [],
      );
      entries.delete(key);
      entries.set(key, { at: now(), value });
      while (entries.size > LINE_READ_LIMIT) entries.delete(entries.keys().next().value as string);
      return value;
    },
    clear: () => entries.clear(),
  };
}

const eventMarkets = createEventMarketsCache();

export function useLineSteps(market: Dict | null | undefined): { next: LineStep | null; prev: LineStep | null } {
  const { marketService } = useServices();
  const [markets, setMarkets] = useState<unknown[]>([]);
  const family = lineFamily(market);
  const eventId = market ? String((market.eventId ?? (market.event as Dict | undefined)?.id) || "") : "";
  const sources = Array.isArray(market?.sourceEventIds) ? (market!.sourceEventIds as unknown[]).map(String) : [];
  const key = `${eventId}|${sources.join(",")}`;
  const read = (marketService as { getSingleEventInfo?: Read } | null)?.getSingleEventInfo;
  useEffect(() => {
    if (!family || !eventId || !read) return setMarkets([]);
    let live = true;
    void eventMarkets
      .read(key, () => read.call(marketService, { eventId, eventIds: sources }))
      .then((list) => live && setMarkets(list));
    return () => {
      live = false;
    };
    // The key holds the event and its sources.
  }, [family, key, read]);
  return lineSteps(market, markets);
}
