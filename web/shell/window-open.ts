// Opening the secondary windows: labels, routes, sizes from the ladder settings, a remembered
// place from the window slot, hidden until placed, and the lifecycle notices to the native core.
import {
  createWindow,
  currentMonitor,
  emit,
  getWindow,
  invoke,
  type WindowHandle,
} from "../platform/shell";
import { isFootballMarket, laddersToOpen, resolveMarketPreset } from "../ladder/market-presets";
import { normalizeLadderColumnList } from "../ladder/settings-model";
import { DEFAULT_WINDOW_SIZE, marketChartsLabel, marketInsightLabel, marketViewLabel, singleLadderLabel } from "./constants";
import { matchMonitorLayout, resolveWindowPlacement, type Rect } from "./window-placement";
import { availableMonitors } from "../platform/shell";
import { windowSlotClaim, windowSlotOpenerMove, windowSlotOpening, windowSlotUnopened } from "./window-slots";
import { waitAtMost } from "./window-close";

// ---- sizing (logical pixels) ----------------------------------------------------------------------

export const LADDER_WIDTH_PRESETS: Readonly<Record<number, number>> = Object.freeze({ 1: 42, 2: 45, 3: 48, 4: 53, 5: 58, 6: 64, 7: 68, 8: 72, 9: 76, 10: 80 });
export const LADDER_GAP_PX = 4;
const MINIMAP_PX = 8;
const LADDER_BORDER_PX = 2;
const WINDOW_CHROME_PX = 12;
const SINGLE_LADDER_EXTRA_PX = 8;
export const MIN_WINDOW_WIDTH = 240;
const DEFAULT_COLUMNS = 5;
const DYNAMIC_COLUMN_PX = 28;
const LADDER_COLUMN_IDS = new Set(["history", "pnl", "lay", "center", "back", "traded", "sell", "buy"]);

type Settings = Record<string, unknown> & {
  global?: Record<string, unknown>;
  marketGlobal?: Record<string, unknown>;
  ladderColumns?: Record<string, unknown>;
  football?: Record<string, unknown>;
};

export function activeLadderColumnCount(settings: Settings | null | undefined): number {
  const list = normalizeLadderColumnList(settings?.ladderColumns?.active, []);
  const n = list.filter((id) => LADDER_COLUMN_IDS.has(id)).length;
  return n > 0 ? n : DEFAULT_COLUMNS;
}

export function ladderCellWidth(level: unknown): number {
  return LADDER_WIDTH_PRESETS[Number(level)] ?? LADDER_WIDTH_PRESETS[3]!;
}

export function ladderWidth(level: unknown, columnCount: unknown): number {
  const n = Number(columnCount);
  return ladderCellWidth(level) * (n >= 1 ? n : DEFAULT_COLUMNS) + MINIMAP_PX + LADDER_BORDER_PX;
}

export const settingsLadderWidth = (settings: Settings | null | undefined) =>
  ladderWidth(settings?.marketGlobal?.ladderRowWidth, activeLadderColumnCount(settings));

export const singleLadderWindowWidth = (ladderPx: number) => Math.max(MIN_WINDOW_WIDTH, ladderPx + SINGLE_LADDER_EXTRA_PX);

const atLeastOne = (n: unknown) => Math.max(1, Number(n) || 1);

export function marketWindowWidth({ rowWidth, runnerCount, columnCount }: { rowWidth: unknown; runnerCount: unknown; columnCount: unknown }): number {
  const n = atLeastOne(runnerCount);
  return Math.max(MIN_WINDOW_WIDTH, ladderWidth(rowWidth, columnCount) * n + (n - 1) * LADDER_GAP_PX + WINDOW_CHROME_PX);
}

export function marketWindowWidthFromLadder({ ladderPx, runnerCount }: { ladderPx: number; runnerCount: unknown }): number {
  const n = atLeastOne(runnerCount);
  return Math.max(MIN_WINDOW_WIDTH, Math.round(ladderPx * n + (n - 1) * LADDER_GAP_PX + WINDOW_CHROME_PX));
}

export const singleLadderWidth = ({ columnCount }: { columnCount: number }) => columnCount * DYNAMIC_COLUMN_PX + MINIMAP_PX + LADDER_BORDER_PX;

export function ladderPxForWindow({ windowWidth, runnerCount }: { windowWidth: number; runnerCount: unknown }): number {
  const n = atLeastOne(runnerCount);
  const px = (windowWidth - (n - 1) * LADDER_GAP_PX - WINDOW_CHROME_PX) / n;
  return px > 0 ? px : 0;
}

export function ladderWidthForWindow({ availableWidth, runnerCount, activeColumns }: { availableWidth: number; runnerCount: unknown; activeColumns: number }) {
  const n = atLeastOne(runnerCount);
  const a = Math.max(availableWidth - (n - 1) * LADDER_GAP_PX, 0) / n;
  const minimap = Math.min(MINIMAP_PX, a);
  const content = Math.max(a - minimap - LADDER_BORDER_PX, 0);
  return { runner: a, minimap, content, cell: content / Math.max(activeColumns, 1) };
}

export function resizeWithinWorkArea({ outerWidth, x, delta, chrome, minInner, workArea }: { outerWidth: number; x: number; delta: number; chrome: number; minInner: number; workArea: { x: number; width: number } }) {
  const w = Math.min(outerWidth + delta, workArea.width);
  let nx = x;
  const overflow = nx + w - (workArea.x + workArea.width);
  if (overflow > 0) nx = Math.max(workArea.x, nx - overflow);
  return { innerWidth: Math.round(Math.max(w - chrome, minInner)), x: Math.round(nx) };
}

const RUNNER_WIDTH_KEY = "marketDynamicLadderRunnerWidth";
const sportKey = (sport?: string | null) => (sport ? `${RUNNER_WIDTH_KEY}:${sport.trim().toLowerCase()}` : RUNNER_WIDTH_KEY);

function readNumber(key: string): number | null {
  try {
    const v = JSON.parse(window.localStorage.getItem(key) ?? "null");
    return typeof v === "number" && Number.isFinite(v) && v > 0 ? v : null;
  } catch {
    return null;
  }
}

export function readRememberedSize(sport?: string | null): number | null {
  return (sport ? readNumber(sportKey(sport)) : null) ?? readNumber(RUNNER_WIDTH_KEY);
}

export function rememberSize(width: number, sport?: string | null): void {
  if (!(typeof width === "number" && Number.isFinite(width) && width > 0)) return;
  const key = sportKey(sport);
  try {
    window.localStorage.setItem(key, JSON.stringify(width));
  } catch {
    return;
  }
  emit("local-storage-update", { key, value: width }).catch(() => {});
}

function readStoredSize(key: string): { width?: number; height?: number } {
  try {
    const v = JSON.parse(window.localStorage.getItem(key) ?? "null");
    return v && typeof v === "object" ? v : {};
  } catch {
    return {};
  }
}

// ---- opening ------------------------------------------------------------------------------------

export const OPEN_TIMEOUT_MS = 10_000;
export const NOTIFY_OPENING_WAIT_MS = 400;

export interface SlotPosition {
  x: number;
  y: number;
  width: number;
  height: number;
  // The remembered physical rectangle, when the window opens hidden until placed there.
  placed?: Rect | null;
}

export interface OpenOptions {
  title?: string;
  width?: number;
  height?: number;
  url?: string;
  sortInWindowOnOpen?: boolean;
  alwaysOnTop?: boolean;
  position?: SlotPosition | null;
  slotClaimed?: boolean;
}

const pendingOpens = new Map<string, Promise<WindowHandle | null>>();


async function create(label: string, o: OpenOptions, settle: (w: WindowHandle | null) => void): Promise<void> {
  const existing = await getWindow(label);
  if (existing) {
    settle(existing);
    if (o.slotClaimed) void windowSlotUnopened(label);
    await existing.setFocus().catch(() => {});
    return;
  }
  const monitor = await currentMonitor().catch(() => null);
  const s = monitor?.scaleFactor || 1;
  const screenW = monitor ? Math.floor(monitor.size.width / s) : 1920;
  const screenH = monitor ? Math.floor(monitor.size.height / s) : 800;
  const wa = monitor?.workArea;
  const workW = wa ? Math.floor(wa.size.width / s) : 0;
  const workH = wa ? Math.floor(wa.size.height / s) : 0;
  const left = wa ? Math.floor(wa.position.x / s) : 0;
  const top = wa ? Math.floor(wa.position.y / s) : 0;
  let width = Math.min(o.width || DEFAULT_WINDOW_SIZE.width, workW || screenW);
  let height = o.height ? Math.min(o.height, workH || o.height) : workH || screenH - 48;
  let x: number | undefined = o.sortInWindowOnOpen === false ? left + Math.floor(((workW || screenW) - width) / 2) : undefined;
  let y: number | undefined = top;
  const pos = o.position;
  let hidden = false;
  if (pos && Number.isFinite(pos.x) && Number.isFinite(pos.y)) {
    ({ x, y, width, height } = pos);
    hidden = !!pos.placed && (await windowSlotOpening(label));
  }
  await waitAtMost(invoke("notify_window_opening", { label }), NOTIFY_OPENING_WAIT_MS);
  let win: WindowHandle;
  try {
    win = await createWindow(label, {
      url: o.url,
      width,
      height,
      ...(x === undefined ? {} : { x }),
      ...(y === undefined ? {} : { y }),
      preventOverflow: true,
      skipTaskbar: false,
      title: o.title || label,
      decorations: true,
      titleBarStyle: "Overlay",
      hiddenTitle: true,
      transparent: false,
      alwaysOnTop: o.alwaysOnTop === true,
      visible: !hidden,
    });
  } catch (error) {
    settle(null);
    invoke("notify_window_open_failed", { label }).catch(() => {});
    throw error;
  }
  settle(win);
  if (hidden && pos?.placed) await windowSlotOpenerMove(label, { x: pos.placed.x, y: pos.placed.y });
  invoke("notify_window_opened", { label }).catch(() => {});
}

// Opens a window, or focuses it when one with the label exists; answers the window or null.
export function openOrFocusWindow(label: string, options: OpenOptions = {}): Promise<WindowHandle | null> {
  const pending = pendingOpens.get(label);
  if (pending)
    return pending.then(async (w) => {
      if (w) await w.setFocus().catch(() => {});
      return w;
    });
  let made = false;
  const run = new Promise<WindowHandle | null>((resolve) => {
    let settled = false;
    const timer = setTimeout(() => {
      if (settled) return;
      settled = true;
      if (options.slotClaimed) void windowSlotUnopened(label);
      resolve(null);
    }, OPEN_TIMEOUT_MS);
    const settle = (w: WindowHandle | null) => {
      made ||= !!w;
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(w);
    };
    create(label, options, settle).catch(() => {
      if (options.slotClaimed && !made) void windowSlotUnopened(label);
      settle(null);
    });
  });
  pendingOpens.set(label, run);
  void run.finally(() => {
    if (pendingOpens.get(label) === run) pendingOpens.delete(label);
  });
  return run;
}

export async function isWindowOpen(label: string): Promise<boolean> {
  const pending = pendingOpens.get(label);
  if (pending) return (await pending) !== null;
  return (await getWindow(label).catch(() => null)) !== null;
}

// ---- market windows -----------------------------------------------------------------------------

export type MarketRecordLike = Record<string, unknown> & {
  marketId?: unknown;
  id?: unknown;
  marketName?: unknown;
  eventName?: unknown;
  runners?: unknown[];
  eventTypeId?: unknown;
};

// The hand-off of the market record to the window being opened; the live pipeline provides the
// real one (its reader takes it within its lifetime).
export type StashPendingMarket = (market: MarketRecordLike, meta: { openedAt?: number; readsBehind?: boolean; readsMs?: number }) => void;

const PENDING_PREFIX = "qv:pending-market:";
const PENDING_LIFETIME_MS = 30_000;

// Writes the hand-off entry ("t" first) after dropping entries that are stale or from the future.
export const defaultStashPendingMarket: StashPendingMarket = (market, { openedAt, readsBehind, readsMs } = {}) => {
  const id = String(market.marketId ?? market.id ?? "");
  if (!id || !Array.isArray(market.runners) || market.runners.length === 0) return;
  try {
    const storage = window.localStorage;
    const now = Date.now();
    for (let i = storage.length - 1; i >= 0; i--) {
      const key = storage.key(i);
      if (!key?.startsWith(PENDING_PREFIX)) continue;
      const t = Number(/^\{"t":(-?\d+(?:\.\d+)?)/.exec((storage.getItem(key) ?? "").slice(0, 64))?.[1]);
      if (!(Math.abs(now - t) <= PENDING_LIFETIME_MS)) storage.removeItem(key);
    }
    const entry: Record<string, unknown> = { t: now, market };
    if (typeof openedAt === "number") entry.openedAt = openedAt;
    if (readsBehind === true) entry.readsBehind = true;
    if (typeof readsMs === "number") entry.readsMs = readsMs;
    storage.setItem(`${PENDING_PREFIX}${id}`, JSON.stringify(entry));
  } catch {
    // no storage: the window reads the market itself
  }
};

let stashPendingMarket: StashPendingMarket = defaultStashPendingMarket;

export function setPendingMarketStash(fn: StashPendingMarket | null): void {
  stashPendingMarket = fn ?? defaultStashPendingMarket;
}

function storedSettings(): Settings | null {
  try {
    return JSON.parse(window.localStorage.getItem("settings") ?? "null") as Settings | null;
  } catch {
    return null;
  }
}

const marketIdOf = (m: MarketRecordLike) => String(m.marketId ?? m.id ?? "");

export interface OpenMarketWindowArgs {
  settings: Settings;
  market: MarketRecordLike;
  inheritSlotFrom?: string | null;
  openedAt?: number;
  readsBehind?: boolean;
  // False when the market is only a descriptor: the window then reads its market by id.
  handOff?: boolean;
}

export async function openMarketWindow({ settings, market, inheritSlotFrom = null, openedAt, readsBehind, handOff = true }: OpenMarketWindowArgs): Promise<WindowHandle | null> {
  const id = marketIdOf(market);
  const label = marketViewLabel(id);
  const storedMax = Number(storedSettings()?.marketGlobal?.maxLaddersOpen);
  const max = storedMax > 0 ? storedMax : (settings?.marketGlobal?.maxLaddersOpen ?? 3);
  const preset = resolveMarketPreset(settings as never, market as never);
  const n = laddersToOpen(settings as never, market as never, max);
  const names = [market.eventName, market.marketName].filter((v) => typeof v === "string" && v);
  const title = names.length ? names.join(" - ") : id || "Market";
  if (handOff) stashPendingMarket(market, { openedAt, readsBehind });
  const mode = resolveWindowPlacement(settings);
  const columns = activeLadderColumnCount(settings);
  let width = marketWindowWidth({ rowWidth: settings?.marketGlobal?.ladderRowWidth, runnerCount: n, columnCount: columns });
  if (settings?.marketGlobal?.dynamicLadderWidth && !(mode === "rememberLast" && preset)) {
    const football = settings?.football?.chartEnabled === true && isFootballMarket(market as never);
    const stored = readRememberedSize(football ? "soccer" : null);
    if (stored !== null && stored >= singleLadderWidth({ columnCount: columns })) width = marketWindowWidthFromLadder({ ladderPx: stored, runnerCount: n });
  }
  let position: SlotPosition | null = null;
  let slotClaimed = false;
  if (mode === "rememberLast") {
    try {
      const claim = await windowSlotClaim({ label, inheritFrom: inheritSlotFrom });
      if (claim) {
        slotClaimed = true;
        const monitors = await availableMonitors().catch(() => []);
        const placed = matchMonitorLayout(claim.places, monitors, claim.layouts);
        if (placed) position = { x: placed.create.x, y: placed.create.y, width: placed.width, height: placed.height, placed: placed.rect };
      }
    } catch {
      position = null;
    }
  }
  return openOrFocusWindow(label, {
    title,
    width,
    url: "index.html/#/marketView",
    position,
    slotClaimed,
    sortInWindowOnOpen: !position && mode !== "inactive",
    alwaysOnTop: settings?.global?.alwaysPinLadders === true,
  });
}

// One runner's ladder in a window of its own, as wide as the settings' ladder; the market record
// is handed over as for a market window, so the window shows the runner before its first read.
export async function openSingleLadderWindow({ settings, market, selectionId, runnerName }: { settings: Settings | null | undefined; market: MarketRecordLike; selectionId: unknown; runnerName?: unknown }): Promise<WindowHandle | null> {
  const id = marketIdOf(market);
  const title = [market.eventName, market.marketName ?? market.name, runnerName]
    .map((v) => (typeof v === "string" || typeof v === "number" ? String(v) : ""))
    .filter((v) => v.length > 0)
    .join(" - ");
  stashPendingMarket(market, {});
  return openOrFocusWindow(singleLadderLabel(id, selectionId), {
    title: title || id || "Ladder",
    width: singleLadderWindowWidth(settingsLadderWidth(settings)),
    url: "index.html/#/singleLadder",
    alwaysOnTop: settings?.global?.alwaysPinLadders === true,
  });
}

const query = (params: Record<string, unknown>) =>
  Object.entries(params)
    .filter(([, v]) => v !== undefined && v !== null && v !== "")
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`)
    .join("&");

export async function openChartsWindow({ market, selectionId, runnerName }: { market: MarketRecordLike; selectionId: unknown; runnerName?: string }) {
  const id = marketIdOf(market);
  const stored = readStoredSize("chartsWindowSize");
  const name = (market.eventName || market.marketName) as string | undefined;
  return openOrFocusWindow(marketChartsLabel(id, selectionId), {
    title: name ? `${name} - Chart` : "Chart",
    width: Number(stored.width) > 200 ? Number(stored.width) : 560,
    ...(Number(stored.height) > 150 ? { height: Number(stored.height) } : {}),
    url: `index.html/#/marketCharts?${query({ market: id, runner: selectionId, event: market.eventId, name: runnerName })}`,
  });
}

export async function openInsightWindow({ market, selectionId, runnerName, tab = "holders" }: { market: MarketRecordLike; selectionId?: unknown; runnerName?: string; tab?: string }) {
  const id = marketIdOf(market);
  const stored = readStoredSize("insightWindowSize");
  const runners = (Array.isArray(market.runners) ? market.runners : []) as Array<Record<string, unknown>>;
  const roster = runners
    .filter((r) => r.conditionId)
    .map((r) => ({ i: r.selectionId, n: r.runnerName, c: r.conditionId, y: r.yesTokenId ?? r.yesToken }));
  const names = [market.eventName, market.marketName].filter((v) => typeof v === "string" && v);
  return openOrFocusWindow(marketInsightLabel(id, selectionId ?? "all"), {
    title: names.length ? names.join(" - ") : "Top holders",
    width: Number(stored.width) > 150 ? Number(stored.width) : 330,
    ...(Number(stored.height) > 150 ? { height: Number(stored.height) } : {}),
    url: `index.html/#/marketInsight?${query({
      market: id,
      runner: selectionId,
      event: market.eventId,
      mkt: market.marketName,
      name: runnerName,
      cond: market.conditionId,
      yes: runners.find((r) => r.selectionId === selectionId)?.yesTokenId,
      roster: JSON.stringify(roster),
      tab,
    })}`,
  });
}

export async function focusMarketWindow(market: MarketRecordLike): Promise<boolean> {
  const win = await getWindow(marketViewLabel(marketIdOf(market))).catch(() => null);
  if (!win) return false;
  await win.setFocus().catch(() => {});
  return true;
}

export function resetWindowOpeningForTests(): void {
  pendingOpens.clear();
  stashPendingMarket = defaultStashPendingMarket;
}
