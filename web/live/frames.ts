// The page-side reader of "stream-data" text: frames joined across events, wrappers unwrapped,
// each frame reduced to the small record the live pipeline keys on; and the market id helpers
// every market-keyed lookup uses. Free of `window`: the market-data worker loads it too.

export type Rec = Record<string, unknown>;

export interface StreamEventInfo {
  eventType: string | null;
  rawEventType: string | null;
  isKnownEventType: boolean;
  marketId: string | null;
  assetId: string | null;
  timestamp: unknown;
  raw: Rec;
}

export const STREAM_EVENT_TYPES: readonly string[] = Object.freeze([
  "book",
  "price_change",
  "last_trade_price",
  "tick_size_change",
  "best_bid_ask",
  "new_market",
  "market_resolved",
  "order",
  "trade",
  "order_snapshot",
  "orders_snapshot",
  "inventory_snapshot",
  "orders_reset",
]);

export const STREAM_EVENT_ALIASES: Readonly<Record<string, string>> = Object.freeze({
  ...Object.fromEntries(STREAM_EVENT_TYPES.map((t) => [t.toUpperCase(), t])),
  PLACEMENT: "order",
  UPDATE: "order",
  CANCELLATION: "order",
  CANCELATION: "order",
});

const KNOWN = new Set(STREAM_EVENT_TYPES);
const SEPARATOR = "\r\n";

export const isPlainObject = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

export function splitStreamFrames(tail: string, text: string): { frames: string[]; tail: string } {
  const joined = (tail ?? "") + (text ?? "");
  if (!joined) return { frames: [], tail: "" };
  const pieces = joined.split(SEPARATOR);
  const last = pieces.pop() ?? "";
  return { frames: pieces, tail: last };
}

export function unwrapStreamPayload(value: unknown): unknown {
  if (!isPlainObject(value) || value._stream !== "polymarket" || !("payload" in value)) return value;
  const head: Rec = {};
  if (typeof value._stream === "string" && value._stream) head._stream = value._stream;
  if (typeof value._channel === "string" && value._channel) head._channel = value._channel;
  const lift = (element: unknown) => (isPlainObject(element) ? { ...head, ...element } : element);
  return Array.isArray(value.payload) ? value.payload.map(lift) : lift(value.payload);
}

export function parseStreamPayload(payload: unknown): unknown[] | unknown | null {
  if (typeof payload !== "string") return unwrapStreamPayload(payload);
  if (!payload.trim()) return null;
  const frames: unknown[] = [];
  for (const piece of payload.split(SEPARATOR)) {
    if (!piece.trim()) continue;
    let parsed: unknown;
    try {
      parsed = JSON.parse(piece);
    } catch {
      continue;
    }
    const value = unwrapStreamPayload(parsed);
    if (Array.isArray(value)) {
      for (const element of value) if (element != null) frames.push(element);
    } else if (value != null) frames.push(value);
  }
  return frames;
}

export function classifyStreamEvent(frame: unknown): { eventType: string | null; rawEventType: string | null } {
  if (!isPlainObject(frame)) return { eventType: null, rawEventType: null };
  for (const key of ["event_type", "type"]) {
    const v = frame[key];
    if (typeof v !== "string" || !v.trim()) continue;
    const raw = v.trim();
    return { eventType: STREAM_EVENT_ALIASES[raw.toUpperCase()] ?? raw.toLowerCase(), rawEventType: raw };
  }
  return { eventType: null, rawEventType: null };
}

const present = (v: unknown): boolean => v !== undefined && v !== null && v !== "";
const asText = (v: unknown): string | null => (present(v) ? String(v) : null);

function innerOf(frame: Rec, key: string): Rec {
  const v = frame[key];
  return isPlainObject(v) ? v : frame;
}

function firstMakerOrder(trade: Rec): Rec | null {
  const makers = trade.maker_orders;
  return Array.isArray(makers) && isPlainObject(makers[0]) ? makers[0] : null;
}

function firstOf(sources: Array<Rec | null | undefined>, keys: string[]): unknown {
  for (const source of sources) {
    if (!source) continue;
    for (const key of keys) if (present(source[key])) return source[key];
  }
  return null;
}

export function streamEventInfo(frame: Rec): StreamEventInfo {
  const { eventType, rawEventType } = classifyStreamEvent(frame);
  const order = innerOf(frame, "order");
  const trade = innerOf(frame, "trade");
  const maker = firstMakerOrder(trade);
  const snapshot = isPlainObject(frame.snapshot) ? frame.snapshot : null;
  const marketId =
    asText(firstOf([frame], ["market", "condition_id"])) ??
    asText(firstOf([snapshot], ["conditionId", "marketId"])) ??
    asText(firstOf([order, trade, maker], ["market", "condition_id"]));
  return {
    eventType,
    rawEventType,
    isKnownEventType: eventType !== null && KNOWN.has(eventType),
    marketId,
    assetId: asText(firstOf([frame, order, trade, maker], ["asset_id"])),
    timestamp:
      firstOf([frame], ["timestamp", "created_at"]) ??
      firstOf([order], ["created_at"]) ??
      firstOf([trade], ["timestamp", "created_at"]),
    raw: frame,
  };
}

export function readStreamEvents(payload: unknown): StreamEventInfo[] {
  const parsed = parseStreamPayload(payload);
  const list = parsed == null ? [] : Array.isArray(parsed) ? parsed : [parsed];
  return list.filter(isPlainObject).map(streamEventInfo);
}

// ---- per-window event names ---------------------------------------------------------------------

let cachedLabel = "";

// `readLabel` answers the calling window's label; the first non-empty answer is kept.
export function scopedEventName(name: string, readLabel: () => string | null | undefined): string {
  if (!cachedLabel) {
    try {
      cachedLabel = readLabel() ?? "";
    } catch {
      cachedLabel = "";
    }
  }
  return cachedLabel ? `${name}//${cachedLabel}` : name;
}

// ---- market id helpers ----------------------------------------------------------------------------

export function uniqueStrings(list: unknown): string[] {
  const seen = new Set<string>();
  for (const v of Array.isArray(list) ? list : []) {
    if (v === undefined || v === null) continue;
    const s = String(v);
    if (s) seen.add(s);
  }
  return [...seen];
}

export const isCompositeMarketId = (id: unknown): boolean => typeof id === "string" && id.includes("::");

const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export function sourceConditionIds(market: unknown): string[] {
  if (!isPlainObject(market)) return [];
  return uniqueStrings([
    ...listOf(market.sourceConditionIds),
    ...listOf(market.sourceMarkets).map((m) => (isPlainObject(m) ? m.conditionId : null)),
    ...listOf(market.runners).map((r) => (isPlainObject(r) ? r.conditionId : null)),
  ]);
}

export function marketKeys(market: unknown): string[] {
  if (!isPlainObject(market)) return [];
  return uniqueStrings([market.marketId, market.id, market.conditionId, ...sourceConditionIds(market)]);
}

export function marketConditionIds(market: unknown): string[] {
  const sources = sourceConditionIds(market);
  if (sources.length || !isPlainObject(market)) return sources;
  return uniqueStrings([market.conditionId, market.marketId, market.id]).filter((id) => !isCompositeMarketId(id));
}

export function findActiveMarket(
  targetMarket: unknown,
  activeMarkets: Record<string, unknown> | Map<string, unknown> | null | undefined,
): { marketId: string; market: unknown } | null {
  const keys = marketKeys(targetMarket);
  if (!keys.length || !activeMarkets) return null;
  const entries: Array<[string, unknown]> =
    activeMarkets instanceof Map ? [...activeMarkets.entries()] : Object.entries(activeMarkets);
  const target = targetMarket as Rec;
  const own = asText(target.marketId) ?? asText(target.id);
  if (own !== null) {
    const hit = entries.find(([k]) => k === own);
    if (hit) return { marketId: hit[0], market: hit[1] };
  }
  const wanted = new Set(keys);
  for (const [k, m] of entries) if (marketKeys(m).some((key) => wanted.has(key))) return { marketId: k, market: m };
  return null;
}
