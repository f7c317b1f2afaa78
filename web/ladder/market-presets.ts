// Market presets and remembered runner layouts: which runners a market window shows, and in which
// order, by sport and market shape; and the last runners the user had on screen per shape.
import { isSoccerEventType } from "../shell/constants";
import { resolveEventSport } from "./sports-catalogue";

export const CRYPTO_SPORT_ID = "crypto";
export const LADDER_LAYOUT_STORAGE_KEY = "pm:ladderLayout:v1";

export interface PresetRecord {
  order: number[];
  hidden: number[];
}
export type BySport = Record<string, Record<string, PresetRecord>>;

type Runner = { selectionId?: unknown; id?: unknown; runnerName?: unknown; name?: unknown; sortPriority?: unknown };
type Market = Record<string, unknown> & {
  marketType?: unknown;
  description?: { marketType?: unknown } | null;
  displayKind?: unknown;
  runners?: Runner[];
  event?: Record<string, unknown> | null;
  events?: Record<string, unknown>[] | null;
  slug?: unknown;
};

const TEAM_SHAPES = ["MATCH_ODDS:n2", "SPREAD:n2", "OVER_UNDER:n2"];
export const PRESET_SHAPES: Readonly<Record<string, readonly string[]>> = Object.freeze({
  football: ["MATCH_ODDS:n3", "BOTH_TEAMS_TO_SCORE:n2", "OVER_UNDER:n2", "SPREAD:n2"],
  basketball: TEAM_SHAPES,
  tennis: TEAM_SHAPES,
  american_football: TEAM_SHAPES,
  baseball: TEAM_SHAPES,
  ice_hockey: TEAM_SHAPES,
  cricket: TEAM_SHAPES,
  rugby: TEAM_SHAPES,
  combat_sports: ["MATCH_ODDS:n2"],
  crypto: ["UP_DOWN:n2"],
});

export const SHAPE_LABEL_KEYS: Readonly<Record<string, string>> = Object.freeze({
  "MATCH_ODDS:n3": "shapes.matchOdds3",
  "MATCH_ODDS:n2": "shapes.matchOdds2",
  "SPREAD:n2": "shapes.spread",
  "OVER_UNDER:n2": "shapes.overUnder",
  "BOTH_TEAMS_TO_SCORE:n2": "shapes.btts",
  "UP_DOWN:n2": "shapes.upDown",
});
export const SHAPE_LABELS: Readonly<Record<string, string>> = Object.freeze({
  "shapes.matchOdds3": "Match Odds (3-way)",
  "shapes.matchOdds2": "Match Odds",
  "shapes.spread": "Spread / Handicap",
  "shapes.overUnder": "Totals (Over / Under)",
  "shapes.btts": "Both Teams to Score",
  "shapes.upDown": "Up / Down",
});
const SLOT_NAMES: Readonly<Record<string, readonly string[]>> = Object.freeze({
  "MATCH_ODDS:n3": ["home", "draw", "away"],
  "MATCH_ODDS:n2": ["home", "away"],
  "SPREAD:n2": ["home", "away"],
  "OVER_UNDER:n2": ["over", "under"],
  "BOTH_TEAMS_TO_SCORE:n2": ["yes", "no"],
  "UP_DOWN:n2": ["up", "down"],
});
export const SLOT_LABELS: Readonly<Record<string, string>> = Object.freeze({
  home: "Home", draw: "Draw", away: "Away", over: "Over", under: "Under", yes: "Yes", no: "No",
  player1: "Player 1", player2: "Player 2", fighter1: "Fighter 1", fighter2: "Fighter 2", up: "Up", down: "Down",
});

const nameOf = (r: Runner) => String(r.runnerName ?? r.name ?? "").trim().toLowerCase();
const idOf = (r: Runner) => r.selectionId ?? r.id;
const priorityOf = (r: Runner) => Number(r.sortPriority);
const runnersOf = (market: Market | null | undefined, runners?: Runner[] | null) => runners ?? market?.runners ?? [];
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

const COIN_SLUG = /^(btc|eth|sol|xrp|hype|bnb|doge|zec)-updown-\d+[mhd]-\d+$/;
const COIN_NAME_SLUG = /^(bitcoin|ethereum|solana|xrp|hype|bnb|dogecoin)-up-or-down-[a-z0-9-]+$/;
const COIN_TITLE = /^(bitcoin|ethereum|solana|xrp|hyperliquid|bnb|dogecoin|zcash) up or down\b/i;

export function isCryptoUpDownMarket(market: Market | null | undefined): boolean {
  if (!market) return false;
  const event = isObject(market.event) ? market.event : null;
  const firstEvent = Array.isArray(market.events) && isObject(market.events[0]) ? market.events[0] : null;
  for (const slug of [event?.slug, market.slug, firstEvent?.slug]) {
    if (typeof slug !== "string") continue;
    const s = slug.trim().toLowerCase();
    if (COIN_SLUG.test(s) || COIN_NAME_SLUG.test(s)) return true;
  }
  for (const text of [market.marketName, market.question, event?.name, event?.title]) {
    if (typeof text === "string" && COIN_TITLE.test(text.trim())) return true;
  }
  return false;
}

export function marketShapeKey(market: Market | null | undefined, runners?: Runner[] | null): string | null {
  const list = runnersOf(market, runners);
  if (list.length < 2 || market?.displayKind === "outright_nway") return null;
  const raw = market?.marketType ?? market?.description?.marketType ?? "NA";
  const type = String(raw || "NA").trim().toUpperCase();
  const names = list.map(nameOf).sort();
  if (list.length === 2 && names[0] === "no" && names[1] === "yes" && type !== "BOTH_TEAMS_TO_SCORE") return null;
  return `${type}:n${list.length}`;
}

export function marketBucket(market: Market | null | undefined, runners?: Runner[] | null): string | null {
  const list = runnersOf(market, runners);
  if (isCryptoUpDownMarket(market) && list.length === 2) {
    const up = list.find((r) => nameOf(r) === "up");
    const down = list.find((r) => nameOf(r) === "down");
    if (up && down && priorityOf(up) === 1 && priorityOf(down) === 2) return "UP_DOWN:n2";
  }
  return marketShapeKey(market, list);
}

export function marketSport(market: Market | null | undefined): string | null {
  if (!market) return null;
  if (isCryptoUpDownMarket(market)) return CRYPTO_SPORT_ID;
  const event = isObject(market.event) ? market.event : {};
  const sports = isObject(event.sports) ? event.sports : {};
  const sport = isObject(event.sport) ? event.sport : {};
  const slug = typeof event.slug === "string" ? event.slug : typeof market.slug === "string" ? market.slug : "";
  const league = sports.league ?? sport.sport ?? (slug.includes("-") ? slug.split("-")[0] : undefined);
  return resolveEventSport(typeof league === "string" ? league : null)?.id ?? null;
}

export function applyPresetRecord(record: PresetRecord | null | undefined, runners: Runner[]): unknown[] | null {
  if (!record || !Array.isArray(record.order)) return null;
  const hidden = new Set((record.hidden ?? []).map(Number));
  const mentioned = new Set<number>();
  const out: unknown[] = [];
  for (const raw of record.order) {
    const slot = Number(raw);
    if (mentioned.has(slot)) continue;
    mentioned.add(slot);
    if (hidden.has(slot)) continue;
    const runner = runners.find((r) => priorityOf(r) === slot);
    if (runner) out.push(idOf(runner));
  }
  for (const r of runners) {
    const p = priorityOf(r);
    if (!mentioned.has(p) && !hidden.has(p)) out.push(idOf(r));
  }
  return out.length ? out : null;
}

type StorageLike = Pick<Storage, "getItem" | "setItem">;
const defaultStorage = (): StorageLike | null => {
  try {
    return (globalThis as { localStorage?: StorageLike }).localStorage ?? null;
  } catch {
    return null;
  }
};

function readLayouts(storage: StorageLike | null): Record<string, PresetRecord> {
  try {
    const parsed = JSON.parse(storage?.getItem(LADDER_LAYOUT_STORAGE_KEY) ?? "{}");
    return isObject(parsed) ? (parsed as Record<string, PresetRecord>) : {};
  } catch {
    return {};
  }
}

export function rememberRunnerPreset(bucket: string | null, runners: Runner[], displayedIds: readonly unknown[], storage: StorageLike | null = defaultStorage()): void {
  if (!bucket) return;
  const order = displayedIds
    .map((id) => runners.find((r) => String(idOf(r)) === String(id)))
    .filter((r): r is Runner => r !== undefined)
    .map(priorityOf);
  if (!order.length) return;
  const hidden = runners.map(priorityOf).filter((p) => !order.includes(p));
  try {
    const all = readLayouts(storage);
    all[bucket] = { order, hidden };
    storage?.setItem(LADDER_LAYOUT_STORAGE_KEY, JSON.stringify(all));
  } catch {
    // A full or unavailable storage only loses the memory.
  }
}

export function presetRunnersFor(bucket: string | null, runners: Runner[], storage: StorageLike | null = defaultStorage()): unknown[] | null {
  if (!bucket) return null;
  return applyPresetRecord(readLayouts(storage)[bucket], runners);
}

type SettingsLike = { marketPresets?: { enabled?: unknown; bySport?: unknown } } | null | undefined;

export function resolveMarketPreset(settings: SettingsLike, market: Market | null | undefined, runners?: Runner[] | null): { sport: string; bucket: string; ids: unknown[] } | null {
  const list = runnersOf(market, runners);
  const bucket = marketBucket(market, list);
  const sport = marketSport(market);
  if (!bucket || !sport) return null;
  const presets = settings?.marketPresets;
  if (!presets || presets.enabled === false) return null;
  const bySport = isObject(presets.bySport) ? (presets.bySport as BySport) : {};
  const record = bySport[sport]?.[bucket];
  if (!record || !Array.isArray(record.order) || !record.order.length) return null;
  const ids = applyPresetRecord(record, list);
  return ids ? { sport, bucket, ids } : null;
}

export function rememberedPanelWidth(settings: SettingsLike, market: Market | null | undefined, storedPx: unknown, minPx = 0, presetsToo = false): number | null {
  const px = Number(storedPx);
  if (!(px > 0) || px < minPx) return null;
  if (!presetsToo && resolveMarketPreset(settings, market)) return null;
  return px;
}

export function laddersToOpen(settings: SettingsLike, market: Market | null | undefined, maxLaddersOpen: unknown): number {
  const preset = resolveMarketPreset(settings, market);
  if (preset) return preset.ids.length;
  const n = runnersOf(market).length;
  const max = Number(maxLaddersOpen);
  if (max >= 1 && max <= n) return max;
  return Math.max(1, n);
}

export function updatePresetRecord(bySport: unknown, sport: string, bucket: string, record: PresetRecord | null | undefined): BySport {
  const out: BySport = { ...(isObject(bySport) ? (bySport as BySport) : {}) };
  const buckets = { ...(out[sport] ?? {}) };
  if (record) buckets[bucket] = record;
  else delete buckets[bucket];
  if (Object.keys(buckets).length) out[sport] = buckets;
  else delete out[sport];
  return out;
}

export function presetSlots(pref: PresetRecord | null | undefined, bucket: string): { slot: number; shown: boolean }[] {
  const n = Number(/:n(\d+)$/.exec(bucket)?.[1] ?? 0);
  const all = Array.from({ length: n }, (_, i) => i + 1);
  if (!pref) return all.map((slot) => ({ slot, shown: true }));
  const hidden = new Set((pref.hidden ?? []).map(Number));
  const shown: number[] = [];
  for (const raw of pref.order ?? []) {
    const slot = Number(raw);
    if (all.includes(slot) && !hidden.has(slot) && !shown.includes(slot)) shown.push(slot);
  }
  for (const slot of all) if (!hidden.has(slot) && !shown.includes(slot)) shown.push(slot);
  return [...shown.map((slot) => ({ slot, shown: true })), ...all.filter((s) => hidden.has(s)).map((slot) => ({ slot, shown: false }))];
}

export function presetFromSlots(slots: readonly { slot: number; shown: boolean }[]): PresetRecord | null {
  const order = slots.filter((s) => s.shown).map((s) => s.slot);
  if (!order.length) return null;
  return { order, hidden: slots.filter((s) => !s.shown).map((s) => s.slot) };
}

export function presetSlotName(sport: string, bucket: string, slot: number): string | null {
  const name = SLOT_NAMES[bucket]?.[slot - 1];
  if (!name) return null;
  if (sport === "tennis" && (name === "home" || name === "away")) return name === "home" ? "player1" : "player2";
  if (sport === "combat_sports" && (name === "home" || name === "away")) return name === "home" ? "fighter1" : "fighter2";
  return name;
}

export function presetSlotLabelKey(sport: string, bucket: string, slot: number): string | null {
  const name = presetSlotName(sport, bucket, slot);
  return name ? `slots.${name}` : null;
}

export function isFootballMatch(market: Market | null | undefined): boolean {
  return marketSport(market) === "football" && runnersOf(market).length >= 2;
}

// A football match by its league, or by the football event type a record may carry.
export function isFootballMarket(market: Market | null | undefined): boolean {
  return (isFootballMatch(market) || isSoccerEventType(market?.eventTypeId)) && runnersOf(market).length >= 2;
}
