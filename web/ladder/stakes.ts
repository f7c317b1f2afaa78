// Stake presets, the per-market stake memory, runner stake-plan overrides and hotkey capture
// rules. Pure.
import { DEFAULT_BET_STAKE_VALUES, DEFAULT_HOTKEYS, STAKE_PLANS, type SettingsChange } from "./settings-model";

export { DEFAULT_BET_STAKE_VALUES };
export const MAX_STAKE_PRESETS = 15;
export const MAX_STAKE_VALUE = 100_000;
export const MAX_STAKE_MEMORY = 300;
export const STAKE_PRESET_REMOVED_EVENT = "pm:stake-preset-removed";

export interface StakePreset {
  id: number;
  value: number;
}
export type CustomStake = { id: "custom"; value: number };
export type StakeSelection = StakePreset | CustomStake;

const EARLIER_DEFAULTS = [
  [0.5, 1, 2, 5, 10, 25, 50, 100],
  [0.5, 1, 2, 5],
];

const defaults = (): StakePreset[] => DEFAULT_BET_STAKE_VALUES.map((s) => ({ ...s }));

export function normalizeBetStakes(list: unknown): StakePreset[] {
  if (!Array.isArray(list) || list.length === 0) return defaults();
  return list.slice(0, MAX_STAKE_PRESETS).map((entry, id) => {
    const raw = entry && typeof entry === "object" ? (entry as { value?: unknown }).value : entry;
    const value = Number(raw);
    return { id, value: Number.isFinite(value) ? value : 0 };
  });
}

// A stored list that is exactly one of the earlier default lists gives way to today's defaults.
export function replaceEarlierDefaults(list: StakePreset[]): StakePreset[] {
  const values = list.map((s) => s.value);
  return EARLIER_DEFAULTS.some((d) => d.length === values.length && d.every((v, i) => v === values[i])) ? defaults() : list;
}

export function updateStakeValueIn(list: StakePreset[], id: number, value: number): StakePreset[] {
  return list.map((s) => (s.id === id ? { ...s, value } : s));
}

export function addStakeTo(list: StakePreset[]): StakePreset[] {
  if (list.length >= MAX_STAKE_PRESETS) return list;
  return [...list, { id: list.length, value: list[list.length - 1]?.value ?? 0 }];
}

export function removeStakeFrom(list: StakePreset[], id: number): StakePreset[] {
  if (list.length <= 1 || !list.some((s) => s.id === id)) return list;
  return list.filter((s) => s.id !== id).map((s, i) => ({ id: i, value: s.value }));
}

export function parseStakeInput(text: unknown): number | undefined {
  if (typeof text !== "string" && typeof text !== "number") return undefined;
  const t = String(text).trim().replace(/,/g, ".");
  if (!t) return undefined;
  const n = Number(t);
  if (!Number.isFinite(n) || n < 0) return undefined;
  return Math.min(Math.abs(n), MAX_STAKE_VALUE);
}

// ---- per-market stake memory --------------------------------------------------------------------

type Memory = Record<string, unknown>;
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function mergeStakeMemory(memory: unknown, key: string | null | undefined, value: unknown): Memory {
  const base = isObject(memory) ? memory : {};
  if (!key) return base;
  const out: Memory = {};
  for (const [k, v] of Object.entries(base)) if (k !== key) out[k] = v;
  if (value !== undefined && value !== null) out[key] = value;
  return out;
}

export function trimStakeMemory(memory: Memory, max = MAX_STAKE_MEMORY): Memory {
  const keys = Object.keys(memory);
  if (keys.length <= max) return memory;
  return Object.fromEntries(keys.slice(keys.length - max).map((k) => [k, memory[k]]));
}

export function dropRemovedStake(memory: Memory, removedId: unknown): Memory {
  if (typeof removedId !== "number" || !Number.isInteger(removedId) || removedId < 0) return memory;
  const out: Memory = {};
  for (const [k, v] of Object.entries(memory)) {
    if (typeof v !== "number" || !Number.isInteger(v)) out[k] = v;
    else if (v === removedId) continue;
    else out[k] = v > removedId ? v - 1 : v;
  }
  return out;
}

export function stakeIdOf(stake: StakeSelection | null | undefined): number | CustomStake | undefined {
  if (!stake) return undefined;
  return stake.id === "custom" ? stake : stake.id;
}

export function resolveSelectedStake({
  persistedRef,
  betStakeValues,
  marketSelectedBetStake,
  marketSelectedBetStakeId = 0,
  defaultCustomStakeValue = 0,
}: {
  persistedRef?: unknown;
  betStakeValues: StakePreset[];
  marketSelectedBetStake?: StakeSelection | null;
  marketSelectedBetStakeId?: number;
  defaultCustomStakeValue?: number;
}): StakeSelection | undefined {
  if (isObject(persistedRef) && persistedRef.id === "custom") return persistedRef as CustomStake;
  let id: unknown;
  if (isObject(persistedRef) && persistedRef.id !== undefined) id = persistedRef.id;
  else if (typeof persistedRef === "number") id = persistedRef;
  else if (marketSelectedBetStake?.id === "custom") return marketSelectedBetStake;
  else if (marketSelectedBetStake) id = marketSelectedBetStake.id;
  else id = betStakeValues[marketSelectedBetStakeId]?.id;
  if (id === "custom") return { id: "custom", value: defaultCustomStakeValue };
  return betStakeValues.find((s) => s.id === id) ?? betStakeValues[marketSelectedBetStakeId] ?? betStakeValues[0];
}

// ---- runner stake plans -------------------------------------------------------------------------

export function runnerKey(marketId: unknown, selectionId: unknown): string {
  const m = marketId === null || marketId === undefined ? "" : String(marketId);
  const s = selectionId === null || selectionId === undefined ? "" : String(selectionId);
  return m && s ? `${m}::${s}` : "";
}

export function readRunnerOverride(overrides: unknown, key: string, field: string): unknown {
  if (!key || !field || !isObject(overrides)) return undefined;
  const controls = overrides[key];
  return isObject(controls) && Object.hasOwn(controls, field) ? controls[field] : undefined;
}

export function writeRunnerOverride(overrides: unknown, key: string, field: string, value: unknown): Memory {
  const base = isObject(overrides) ? overrides : {};
  if (!key || !field) return base;
  const controls = { ...(isObject(base[key]) ? (base[key] as Memory) : {}) };
  if (value === null || value === undefined) delete controls[field];
  else controls[field] = value;
  const out = mergeStakeMemory(base, key, Object.keys(controls).length ? controls : undefined);
  return trimStakeMemory(out, MAX_STAKE_MEMORY);
}

const isPlan = (v: unknown): v is string => (STAKE_PLANS as readonly unknown[]).includes(v);

export function resolveStakePlan({
  override,
  settingDefault,
  marketPlan,
  globalMode = false,
  fallback = "liability",
}: {
  override?: unknown;
  settingDefault?: unknown;
  marketPlan?: unknown;
  globalMode?: boolean;
  fallback?: unknown;
}): string {
  const last = isPlan(fallback) ? fallback : "stake";
  if (globalMode) return isPlan(marketPlan) ? marketPlan : isPlan(settingDefault) ? settingDefault : last;
  return isPlan(override) ? override : isPlan(settingDefault) ? settingDefault : last;
}

export function commonValueOf<T, V>(list: readonly T[] | null | undefined, fn?: (item: T) => V): V | null {
  if (!list?.length || typeof fn !== "function") return null;
  const first = fn(list[0] as T);
  return list.every((item) => Object.is(fn(item), first)) ? first : null;
}

// ---- hotkeys ------------------------------------------------------------------------------------

export const SHORTCUT_KEY_REFUSED = "Use a letter, a number or F1–F12";

// The key a hotkey may take from a key press: one letter, digit or space (lower case), or F1 to
// F12. Anything else gives null.
export function acceptShortcutKey(key: unknown): string | null {
  if (typeof key !== "string") return null;
  if (key.length === 1) {
    const k = key.toLowerCase();
    return /^[a-z0-9 ]$/.test(k) ? k : null;
  }
  const f = /^F(\d{1,2})$/.exec(key);
  if (f) {
    const n = Number(f[1]);
    return n >= 1 && n <= 12 ? key : null;
  }
  return null;
}

export function shortcutKeyLabel(key: unknown): string {
  if (key === " ") return "Space";
  if (typeof key !== "string" || !key) return "—";
  return key.toUpperCase();
}

const canonicalHotkey = (name: string) =>
  name === "cancelBackUnmatchedBets" ? "cancelBuyUnmatchedBets" : name === "cancelLayUnmatchedBets" ? "cancelSellUnmatchedBets" : name;

// The writes that give `key` to the hotkey at `path` ("shortcuts.<name>"): first cleared from
// every other hotkey that holds it, then stored.
export function assignShortcutKey(shortcuts: unknown, path: string, key: string): SettingsChange[] {
  const own = canonicalHotkey(path.replace(/^shortcuts\./, "").replace(/\.key$/, ""));
  const group = isObject(shortcuts) ? shortcuts : {};
  const changes: SettingsChange[] = [];
  for (const name of Object.keys(DEFAULT_HOTKEYS)) {
    if (name === own) continue;
    const record = group[name];
    if (isObject(record) && typeof record.key === "string" && record.key.toLowerCase() === key) changes.push({ path: `shortcuts.${name}.key`, value: null });
  }
  changes.push({ path: `shortcuts.${own}.key`, value: key });
  return changes;
}
