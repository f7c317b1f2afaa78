// Putting a secondary window in place once its page has started: lining it up beside the other
// secondary windows, keeping it inside its monitor's work area, restoring a market window to the
// place its slot remembers, and keeping the slot service told about its side panel.
import {
  availableMonitors,
  currentMonitor,
  getAllWindows,
  logicalPosition,
  logicalSize,
  physicalPosition,
  physicalSize,
  type Monitor,
  type WindowHandle,
} from "../platform/shell";
import { DEFAULT_WINDOW_SIZE, isMainWindowLabel, isMarketViewLabel } from "./constants";
import { bestMonitorForRect, getPanelLogicalWidth, matchMonitorLayout, onPanelLogicalWidth, type Placement, type Rect, type WindowPlacementMode } from "./window-placement";
import { isWindowCollapsed, onWindowCollapsedChange } from "../live/page-signals";
import {
  windowSlotClaim,
  windowSlotHint,
  windowSlotPlacing,
  windowSlotRecord,
  windowSlotReveal,
  windowSlotSortingBegin,
  windowSlotSortingEnd,
  type SlotClaim,
} from "./window-slots";

export const CASCADE_STEP = 30;
export const CLAMP_TOLERANCE = 0.5;
export const MONITOR_RETRY_DELAYS_MS: readonly number[] = Object.freeze([0, 150, 400]);
export const PLACEMENT_DONE_WAIT_MS = 4000;
export const MAX_RESIZE_PASSES = 4;

// What the arranging code needs of a window.
export type ArrangedWindow = Pick<
  WindowHandle,
  | "label"
  | "innerPosition"
  | "outerPosition"
  | "innerSize"
  | "outerSize"
  | "scaleFactor"
  | "isMinimized"
  | "isVisible"
  | "show"
  | "setPosition"
  | "setSize"
  | "maximize"
>;

// The shell's monitor and window lists; a seam for tests.
export interface ArrangeDesktop {
  currentMonitor(win: ArrangedWindow): Promise<Monitor | null>;
  availableMonitors(): Promise<Monitor[]>;
  allWindows(): Promise<ArrangedWindow[]>;
}

const shellDesktop: ArrangeDesktop = {
  currentMonitor: () => currentMonitor(),
  availableMonitors: () => availableMonitors(),
  allWindows: () => getAllWindows(),
};

let desktop: ArrangeDesktop = shellDesktop;

export function setArrangeDesktopForTests(d: ArrangeDesktop | null): void {
  desktop = d ?? shellDesktop;
}

const delay = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// ---- lining up and clamping ----------------------------------------------------------------------

export async function sortInWindow(win: ArrangedWindow, { width }: { width?: number } = {}): Promise<void> {
  if (isMainWindowLabel(win.label)) return;
  try {
    const monitor = await desktop.currentMonitor(win);
    if (!monitor) {
      console.log("Monitor information could not be retrieved.");
      return;
    }
    const s = monitor.scaleFactor || 1;
    const area = {
      x: monitor.position.x / s,
      y: (monitor.workArea?.position ? monitor.workArea.position.y : monitor.position.y) / s,
      width: monitor.size.width / s,
    };
    let w = typeof width === "number" && width > 0 ? width : 0;
    if (!w) {
      const outer = await win.outerSize();
      w = outer.width / s > 0 ? outer.width / s : DEFAULT_WINDOW_SIZE.width;
    }
    const others: Array<{ x: number; width: number }> = [];
    for (const other of await desktop.allWindows()) {
      if (other.label === "main" || other.label === win.label) continue;
      const [pos, size, minimized] = await Promise.all([other.innerPosition(), other.innerSize(), other.isMinimized()]);
      if (minimized) continue;
      others.push({ x: pos.x / s, width: size.width / s });
    }
    others.sort((a, b) => a.x - b.x);
    if (others.length === 0) {
      await win.setPosition(logicalPosition(area.x, area.y));
      return;
    }
    const last = others[others.length - 1]!;
    const right = last.x + last.width;
    const x =
      right + w <= area.x + area.width
        ? right
        : area.x + CASCADE_STEP * (others.length % Math.max(1, Math.floor(area.width / CASCADE_STEP)));
    await win.setPosition(logicalPosition(x, area.y));
  } catch (error) {
    console.error("Error in sortInWindow function:", error);
  }
}

export async function clampWindowToWorkArea(win: ArrangedWindow): Promise<void> {
  try {
    const monitor = await desktop.currentMonitor(win);
    const wa = monitor?.workArea;
    if (!monitor || !wa || !(wa.size.width > 0) || !(wa.size.height > 0)) return;
    const s = monitor.scaleFactor || 1;
    const area = { x: wa.position.x / s, y: wa.position.y / s, width: wa.size.width / s, height: wa.size.height / s };
    const [size, pos] = await Promise.all([win.innerSize(), win.outerPosition()]);
    const cur = { x: pos.x / s, y: pos.y / s, width: size.width / s, height: size.height / s };
    const width = Math.min(cur.width, area.width);
    const height = Math.min(cur.height, area.height);
    const x = Math.min(Math.max(cur.x, area.x), area.x + area.width - width);
    const y = Math.min(Math.max(cur.y, area.y), area.y + area.height - height);
    if (Math.abs(width - cur.width) > CLAMP_TOLERANCE || Math.abs(height - cur.height) > CLAMP_TOLERANCE)
      await win.setSize(logicalSize(width, height));
    if (Math.abs(x - cur.x) > CLAMP_TOLERANCE || Math.abs(y - cur.y) > CLAMP_TOLERANCE) await win.setPosition(logicalPosition(x, y));
  } catch (error) {
    console.warn("[clampWindowToWorkArea] failed", (error as Error)?.message ?? String(error));
  }
}

// ---- claims and decisions -----------------------------------------------------------------------

interface Decision {
  decided: Promise<{ slot: number | null; placed: Placement | null }>;
  done: Promise<void>;
  finish: () => void;
  placing: boolean;
}

const claimsInFlight = new Map<string, Promise<SlotClaim | null>>();
const sortedMarks = new Set<string>();
const decisions = new Map<string, Decision>();
const firstTimes = new Map<string, Set<string>>();
const hintSenders = new Map<string, { sent: Promise<boolean> }>();

export function resetArrangingForTests(): void {
  claimsInFlight.clear();
  sortedMarks.clear();
  decisions.clear();
  firstTimes.clear();
  hintSenders.clear();
}

export function firstTimeForWindow(label: string, kind: "sort" | "restore"): boolean {
  let kinds = firstTimes.get(label);
  if (!kinds) firstTimes.set(label, (kinds = new Set()));
  if (kinds.has(kind)) return false;
  kinds.add(kind);
  return true;
}

export function claimWindowSlotOnce(label: string): Promise<SlotClaim | null> {
  if (!label || sortedMarks.has(label)) return Promise.resolve(null);
  const running = claimsInFlight.get(label);
  if (running) return running;
  const claim = windowSlotClaim({ label })
    .catch(() => null)
    .finally(() => {
      if (claimsInFlight.get(label) === claim) claimsInFlight.delete(label);
    });
  claimsInFlight.set(label, claim);
  return claim;
}

export async function readMonitorsWithRetry(): Promise<Monitor[] | null> {
  for (const wait of MONITOR_RETRY_DELAYS_MS) {
    if (wait > 0) await delay(wait);
    const list = await desktop.availableMonitors().catch(() => null);
    if (list && list.length > 0) return list;
  }
  return null;
}

export function decideWindowPlacement(label: string): Decision {
  const known = decisions.get(label);
  if (known) return known;
  let finish = () => {};
  const done = new Promise<void>((r) => (finish = r));
  const decided = (async () => {
    const claim = await claimWindowSlotOnce(label);
    if (!claim?.slot) return { slot: null, placed: null };
    const monitors = await readMonitorsWithRetry();
    return { slot: claim.slot, placed: monitors ? matchMonitorLayout(claim.places, monitors, claim.layouts) : null };
  })().catch(() => ({ slot: null, placed: null }));
  const decision: Decision = { decided, done, finish, placing: false };
  decisions.set(label, decision);
  return decision;
}

export function awaitPlacementDone(label: string): Promise<void> {
  const d = decisions.get(label);
  if (!d) return Promise.resolve();
  return Promise.race([d.done, delay(PLACEMENT_DONE_WAIT_MS)]);
}

// What the reveal fallback of the boot waits on.
export function placementProgress(label: string) {
  return {
    isPlacing: () => decisions.get(label)?.placing === true,
    whenPlaced: () => decisions.get(label)?.done ?? Promise.resolve(),
  };
}

export function markWindowSorted(win: { label: string }): void {
  sortedMarks.add(win.label);
}

export function unmarkWindowSorted(win: { label: string }): Promise<SlotClaim | null> {
  sortedMarks.delete(win.label);
  return claimWindowSlotOnce(win.label);
}

// ---- applying a placement -----------------------------------------------------------------------

export interface ApplyOptions {
  extraLogicalWidth?: number;
  beforeResize?: () => unknown;
  maximize?: boolean;
}

export async function applyWindowPlacement(win: ArrangedWindow, placement: Placement | null, options: ApplyOptions = {}): Promise<Placement | null> {
  const { extraLogicalWidth = 0, beforeResize, maximize = true } = options;
  if (!placement?.rect) return null;
  try {
    const { rect } = placement;
    const d = placement.monitorScale || 1;
    const e = Math.max(0, Number(extraLogicalWidth) || 0);
    const target = (f: number) => ({ width: Math.round((rect.width * f) / d) + Math.round(e * f), height: Math.round((rect.height * f) / d) });
    await win.setPosition(physicalPosition(rect.x, rect.y));
    let g = await win.scaleFactor().catch(() => d);
    let y = d;
    let resized = false;
    for (let pass = 0; pass < MAX_RESIZE_PASSES; pass++) {
      const t = target(y);
      const inner = await win.innerSize();
      const same = inner.width === t.width && inner.height === t.height;
      if (same && g === y) break;
      if (!same) {
        beforeResize?.();
        await win.setSize(physicalSize(t.width, t.height));
        resized = true;
      }
      const now = await win.scaleFactor().catch(() => g);
      if (now !== g) {
        g = y = now;
        continue;
      }
      if (g === y) break;
      y = g;
    }
    if (resized) await win.setPosition(physicalPosition(rect.x, rect.y));
    else {
      const outer = await win.outerPosition();
      if (outer.x !== rect.x || outer.y !== rect.y) await win.setPosition(physicalPosition(rect.x, rect.y));
    }
    if (maximize && placement.maximized) await maximizeOnPlacementScreen(win, placement, { beforeResize });
    return placement;
  } catch {
    return null;
  }
}

export async function maximizeOnPlacementScreen(
  win: ArrangedWindow,
  placement: Placement,
  { beforeResize, beforeMaximize }: { beforeResize?: () => unknown; beforeMaximize?: () => unknown } = {},
): Promise<boolean> {
  try {
    const screenScale = placement.screen?.scale;
    const l = (await win.scaleFactor().catch(() => 0)) || screenScale || 1;
    const c = (screenScale || l) / l;
    const inner = await win.innerSize().catch(() => null);
    const size = inner ?? { width: placement.rect.width, height: placement.rect.height };
    const r: Rect = { x: placement.rect.x, y: placement.rect.y, width: Math.round(size.width * c), height: Math.round(size.height * c) };
    const moved = bestMonitorForRect(r, placement.screen, placement.screens, placement.rect);
    if (moved) {
      await applyWindowPlacement(win, { ...placement, rect: moved, monitorScale: placement.screen.scale, maximized: false }, { beforeResize, maximize: false });
    }
    await beforeMaximize?.();
    await win.maximize();
    return true;
  } catch {
    return false;
  }
}

// ---- restoring a market window -------------------------------------------------------------------

export async function restoreWindowSize(
  win: ArrangedWindow,
  { extraLogicalWidth = 0, beforeResize }: { extraLogicalWidth?: number; beforeResize?: () => unknown } = {},
): Promise<Placement | null | { reopened: true }> {
  if (!firstTimeForWindow(win.label, "restore")) return { reopened: true };
  const decision = decideWindowPlacement(win.label);
  const { placed } = await decision.decided;
  if (!placed) return null;
  try {
    decision.placing = true;
    await windowSlotPlacing(win);
    await windowSlotHint(win, { panelLogical: extraLogicalWidth, collapsed: isWindowCollapsed() });
    const applied = await applyWindowPlacement(win, placed, { extraLogicalWidth, beforeResize, maximize: false });
    if (applied && placed.maximized)
      await maximizeOnPlacementScreen(win, placed, { beforeMaximize: () => windowSlotRecord(win, { placed: true }) });
    return applied;
  } catch {
    return null;
  } finally {
    await windowSlotReveal(win);
    await windowSlotRecord(win);
    decision.finish();
  }
}

// ---- hints -----------------------------------------------------------------------------------

export function createWindowHintSender(win: ArrangedWindow, { isCollapsed }: { isCollapsed?: () => boolean } = {}): () => void {
  let armed = false;
  let stopped = false;
  let last: { panelLogical: number; collapsed: boolean } | null = null;
  const entry = { sent: Promise.resolve(false) };
  hintSenders.set(win.label, entry);
  const collapsedNow = () => {
    if (!isCollapsed) return isWindowCollapsed();
    try {
      return !!isCollapsed();
    } catch {
      return isWindowCollapsed();
    }
  };
  const send = (force = false) => {
    if (!armed || stopped) return;
    const hint = { panelLogical: getPanelLogicalWidth(), collapsed: collapsedNow() };
    if (!force && last && last.panelLogical === hint.panelLogical && last.collapsed === hint.collapsed) return;
    last = hint;
    entry.sent = windowSlotHint(win, hint).catch(() => false);
  };
  const stopPanel = onPanelLogicalWidth(() => send());
  const stopCollapse = onWindowCollapsedChange(() => send());
  void (async () => {
    await awaitPlacementDone(win.label);
    if (stopped) return;
    const claim = await claimWindowSlotOnce(win.label);
    if (!claim?.slot || stopped) return;
    armed = true;
    send(true);
  })();
  return () => {
    stopped = true;
    if (hintSenders.get(win.label) === entry) hintSenders.delete(win.label);
    stopPanel();
    stopCollapse();
  };
}

export async function flushWindowHint(win: { label: string }): Promise<void> {
  await hintSenders.get(win.label)?.sent;
}

// ---- at open ----------------------------------------------------------------------------------

const isMarketWindowLabel = (label: string) => label.includes(":::marketView") && !label.includes("::::");

export async function arrangeWindowOnOpen(win: ArrangedWindow, mode: WindowPlacementMode, pageWidth: number): Promise<void> {
  if (isMainWindowLabel(win.label)) return;
  if (mode === "rememberLast" && isMarketWindowLabel(win.label)) {
    if (!firstTimeForWindow(win.label, "sort")) return;
    const decision = decideWindowPlacement(win.label);
    const { placed } = await decision.decided;
    if (placed) return;
    decision.placing = true;
    try {
      await windowSlotSortingBegin(win);
      await sortInWindow(win, { width: pageWidth });
      await clampWindowToWorkArea(win);
    } finally {
      await windowSlotReveal(win);
      await windowSlotSortingEnd(win);
      decision.finish();
    }
    return;
  }
  if (mode === "autoSort") await sortInWindow(win, { width: pageWidth });
  await clampWindowToWorkArea(win);
  if (isMarketViewLabel(win.label) && !(await win.isVisible().catch(() => true))) await windowSlotReveal(win);
}
