// The market window's rules without React or the window: the close warning, the ping pill, the
// panel widths and the resize that keeps the window on its screen, the status colours, the start
// countdown and the title. The window's page and its tests read them from here.
import { radarWindowLabel } from "../shell/constants";
import { ladderPxForWindow, marketWindowWidth, marketWindowWidthFromLadder, resizeWithinWorkArea, singleLadderWidth } from "../shell/window-open";
import { DEFAULT_TOURNAMENT_ID, primaryLanguage, STATS_WINDOW_WIDTH } from "./radar";

type Dict = Record<string, unknown>;

// ---- close warning --------------------------------------------------------------------------------

export const CLOSE_WARNING_SHARES = 5;
// "Close anyway" stays disabled this long after the dialog opens, so a double click on the
// window's close button cannot confirm it.
export const CLOSE_ANYWAY_DEAD_MS = 350;

export type CloseReason = "both" | "position" | "orders" | null;

export interface CloseWarning {
  shares: number;
  orders: number;
  notional: number;
  reason: CloseReason;
}

const positive = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);
const asDict = (v: unknown): Dict => (v && typeof v === "object" ? (v as Dict) : {});

// What stays live on the venue when a market's window closes: the shares held over its runners,
// the orders still resting and their notional.
export function closeWarning(runners: readonly unknown[] | null | undefined): CloseWarning {
  let shares = 0;
  let orders = 0;
  let notional = 0;
  for (const r of runners ?? []) {
    const runner = asDict(r);
    const inv = asDict(runner.runnerInventory);
    shares += positive(inv.yesShares) + positive(inv.noShares);
    const unmatched = asDict(runner.activeOrders).unmatched;
    for (const o of Array.isArray(unmatched) ? unmatched : []) {
      const order = asDict(o);
      const left = order.sizeRemaining !== undefined && order.sizeRemaining !== null ? Number(order.sizeRemaining) : Number(order.size);
      if (!(left > 0)) continue;
      orders += 1;
      notional += left * (Number(order.price) || 0);
    }
  }
  const held = shares >= CLOSE_WARNING_SHARES;
  const resting = orders >= 1;
  const reason: CloseReason = held && resting ? "both" : held ? "position" : resting ? "orders" : null;
  return { shares, orders, notional, reason };
}

const sharesText = (n: number) => String(Math.round(n * 100) / 100);

export function closeWarningTexts(w: CloseWarning): { title: string; text: string } {
  const title = w.reason === "orders" ? "Resting orders" : "Open position";
  const shares = sharesText(w.shares);
  if (w.reason === "orders") return { title, text: `Closing won't cancel your ${w.orders} order(s).` };
  if (w.reason === "both") return { title, text: `Closing won't sell or cancel. ${shares} shares and ${w.orders} order(s) stay live on Polymarket.` };
  return { title, text: `Closing won't sell your ${shares} shares. They stay open on Polymarket.` };
}

// ---- ping pill ------------------------------------------------------------------------------------

export const PING_KEEP = 3;
export const ORDER_LATENCY_SHOW_MS = 3_000;
export const ORDER_LATENCY_QUIET_MS = 250;
export const ORDER_LATENCY_SLOW_MS = 5_000;
export const REST_PING_SLOW_MS = 300;

// Keeps the last three stream pings; the middle of them is shown, or the smallest while fewer
// than three arrived.
export function addPing(kept: readonly number[], payload: unknown): number[] {
  const ms = typeof payload === "number" ? payload : Number.NaN;
  if (!Number.isFinite(ms) || ms < 0) return kept as number[];
  return [...kept, Math.round(ms)].slice(-PING_KEEP);
}

export function restPing(kept: readonly number[]): number | null {
  if (!kept.length) return null;
  const sorted = [...kept].sort((a, b) => a - b);
  return kept.length >= PING_KEEP ? sorted[1]! : sorted[0]!;
}

export type PingTone = "blue" | "amber" | "red";

export const restPingTone = (ms: number): PingTone => (ms < REST_PING_SLOW_MS ? "blue" : "red");

export function latencyText(ms: number): string {
  return ms >= 1_000 ? `${(ms / 1_000).toFixed(1)}s` : `${Math.round(ms)}ms`;
}

// The order latency shown after an order event, or null when it clears the display.
export function orderLatency(detail: unknown): { text: string; tone: PingTone } | null {
  const d = asDict(detail);
  const ms = Number(d.ms);
  const timedOut = d.timedOut === true;
  if (!timedOut && Number.isFinite(ms) && ms < ORDER_LATENCY_QUIET_MS) return null;
  if (!Number.isFinite(ms) && !timedOut) return null;
  const shown = Number.isFinite(ms) ? ms : 0;
  return { text: `⇄ ${latencyText(shown)}`, tone: timedOut || shown >= ORDER_LATENCY_SLOW_MS ? "red" : "amber" };
}

// ---- panels and the window's width ----------------------------------------------------------------

export const BETS_PANEL_PX = 304;
export const TENNIS_PANEL_PX = 240;
export const FOOTBALL_PANEL_PX = 200;
export const MIN_INNER_PX = 240;
export const COLLAPSED_HEIGHT_PX = 30;

export interface OpenPanels {
  bets: boolean;
  tennis: boolean;
  football: boolean;
}

export const panelsWidth = (p: OpenPanels): number => (p.bets ? BETS_PANEL_PX : 0) + (p.tennis ? TENNIS_PANEL_PX : 0) + (p.football ? FOOTBALL_PANEL_PX : 0);

// The logical widths the window changes by when panels open or close.
export function panelDelta(before: OpenPanels, after: OpenPanels): number {
  return panelsWidth(after) - panelsWidth(before);
}

export interface WindowFrame {
  // Physical pixels.
  outerWidth: number;
  innerWidth: number;
  x: number;
  y: number;
  scale: number;
  workArea: { x: number; width: number } | null;
}

// The new inner width (logical) and left edge (physical) of a window widened or narrowed by a
// logical delta: it stays inside its monitor's work area, moving left when the room on its right
// runs out, and never gets narrower inside than the least a ladder needs.
export function widenedFrame(frame: WindowFrame, logicalDelta: number): { innerWidth: number; x: number } {
  const scale = frame.scale > 0 ? frame.scale : 1;
  const chrome = Math.max(0, frame.outerWidth - frame.innerWidth);
  const workArea = frame.workArea ?? { x: Number.NEGATIVE_INFINITY, width: Number.POSITIVE_INFINITY };
  const next = resizeWithinWorkArea({
    outerWidth: frame.outerWidth,
    x: frame.x,
    delta: logicalDelta * scale,
    chrome,
    minInner: MIN_INNER_PX * scale,
    workArea,
  });
  return { innerWidth: Math.round(next.innerWidth / scale), x: next.x };
}

// Runs window resizes one after another; a failed one is logged and the next still runs.
export function createResizeQueue(log: (message: string, error: unknown) => void = console.error) {
  let tail: Promise<void> = Promise.resolve();
  return {
    run(job: () => Promise<void>, failure: string): Promise<void> {
      tail = tail.then(job).catch((e) => log(failure, e));
      return tail;
    },
    idle: (): Promise<void> => tail,
  };
}

// ---- strip ----------------------------------------------------------------------------------------

export function statusColour(status: unknown, inPlay: boolean): string {
  if (status === "OPEN") return inPlay ? "#84cc16" : "#166534";
  if (status === "SUSPENDED") return "#f87171";
  if (status === "CLOSED") return "#b91c1c";
  return "#44403c";
}

const two = (n: number) => String(Math.floor(n)).padStart(2, "0");

// The time left to the start, or null once it has started.
export function countdownText(startMs: number, nowMs: number): string | null {
  const left = Math.floor((startMs - nowMs) / 1_000);
  if (!(left > 0)) return null;
  const d = Math.floor(left / 86_400);
  const h = Math.floor((left % 86_400) / 3_600);
  const m = Math.floor((left % 3_600) / 60);
  const s = left % 60;
  if (d > 0) return `${d}d ${two(h)}:${two(m)}:${two(s)}`;
  if (h > 0) return `${two(h)}:${two(m)}:${two(s)}`;
  return `${two(m)}:${two(s)}`;
}

export const countdownLevel = (startMs: number, nowMs: number): "normal" | "soon" | "imminent" =>
  startMs - nowMs < 5 * 60_000 ? "imminent" : startMs - nowMs < 30 * 60_000 ? "soon" : "normal";

export function marketTitle(eventName: unknown, marketName: unknown): string {
  return [eventName, marketName].filter((v): v is string => typeof v === "string" && v.length > 0).join(" - ");
}

// ---- loading

// The loader covers a window whose market has not arrived yet at most this long.
export const MARKET_LOADER_MS = 3_000;

// ---- match statistics -----------------------------------------------------------------------------

export interface StatsWindowRequest {
  label: string;
  url: string;
  title: string;
  width: number;
}

// The statistics window of a mapped event: its label, its address with the mapping's match and
// sport (each value encoded), and its title after the event and the market.
export function statsWindowRequest(mapping: { matchId?: unknown; uniqueTournamentId?: unknown; sportId?: unknown; sportRefId?: unknown }, names: { eventName?: string; marketName?: string }, language: unknown): StatsWindowRequest {
  const value = (v: unknown) => (typeof v === "string" || typeof v === "number" ? String(v).trim() : "");
  const sportId = value(mapping.sportId) || "1";
  const params: Array<[string, string]> = [
    ["matchId", value(mapping.matchId)],
    ["uniqueTournamentId", value(mapping.uniqueTournamentId) || DEFAULT_TOURNAMENT_ID],
    ["sportId", sportId],
    ["sportRefId", value(mapping.sportRefId) || sportId],
    ["language", primaryLanguage(language)],
  ];
  return {
    label: radarWindowLabel(mapping.matchId),
    url: `radar.html?${params.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join("&")}`,
    title: [names.eventName || "Match", names.marketName, "Stats"].filter((p) => p).join(" - "),
    width: STATS_WINDOW_WIDTH,
  };
}

// ---- remembered ladder widths

// A user's resize is read this long after the last resize event.
export const LADDER_WIDTH_DEBOUNCE_MS = 120;
// Resize events this soon after a resize the window made are taken as its own.
export const OWN_RESIZE_MS = 400;

// The window width that fits the ladders once on open: the remembered ladder width per runner when
// one is stored (and wide enough for the columns), else the width of the row-width setting, plus the
// open panels, capped at the work area.
export function fittedWindowWidth({ stored, rowWidth, runners, columns, panels, workAreaWidth }: { stored: number | null; rowWidth: unknown; runners: number; columns: number; panels: number; workAreaWidth: number | null }): number {
  const ladders = stored !== null && stored >= singleLadderWidth({ columnCount: columns }) ? marketWindowWidthFromLadder({ ladderPx: stored, runnerCount: runners }) : marketWindowWidth({ rowWidth, runnerCount: runners, columnCount: columns });
  const width = ladders + panels;
  return workAreaWidth !== null && workAreaWidth > 0 ? Math.min(width, workAreaWidth) : width;
}

// The ladder width per runner that a window of this inner width leaves beside its panels.
export const ladderPxOfWindow = (innerWidth: number, panels: number, runners: number): number => Math.round(ladderPxForWindow({ windowWidth: innerWidth - panels, runnerCount: runners }));

// ---- the strip's live lines -----------------------------------------------------------------------

// The strip shows the football score from this width, the team names from the wider one, and a
// live-scores store record (in place of the relay's tennis score) from the third.
export const STRIP_FOOTBALL_PX = 380;
export const STRIP_TEAM_NAMES_PX = 700;
export const STRIP_STORE_RECORD_PX = 520;

export interface StripFootballLine {
  // The goals joined by "–", or "v" before kick-off.
  score: string;
  leader: "home" | "away" | null;
  clock: string;
  live: boolean;
}

// The football score line of the strip from the event's polled score; before kick-off (no score
// yet) the sides are shown against each other.
export function stripFootballLine(score: { state?: string; phase?: string; goals?: { home?: unknown; away?: unknown }; minute?: number } | null | undefined): StripFootballLine {
  const home = Number(score?.goals?.home);
  const away = Number(score?.goals?.away);
  if (!score || !Number.isFinite(home) || !Number.isFinite(away)) return { score: "v", leader: null, clock: "", live: false };
  const live = score.state === "live";
  const clock = live && typeof score.minute === "number" ? `${score.minute}'` : String(score.phase ?? "");
  return { score: `${home}–${away}`, leader: home > away ? "home" : away > home ? "away" : null, clock, live };
}

// ---- the number of open ladders -------------------------------------------------------------------

// The count of open ladders the settings keep: a whole number of at least one, else nothing.
export function laddersOpenCount(count: unknown): number | null {
  const n = Math.floor(Number(count));
  return Number.isFinite(n) && n >= 1 ? n : null;
}

// The logical inner width the window changes to for a ladder's request to grow or shrink by a
// delta: never narrower than one ladder beside the open panels.
export function dynamicResizeTarget(innerWidth: number, delta: number, floor: number): number {
  return Math.max(Math.round(innerWidth + delta), Math.round(floor));
}
