// Closing windows: a window never disappears while the native core may still push events to it,
// its stream stops first, a market window may ask before it goes, and a window that hangs cannot
// block the others. Closing the main window closes every window and ends the process.
import {
  currentWindow,
  emit,
  exitProcess,
  getAllWindows,
  invoke,
  listen,
  type CloseRequestedEvent,
  type CurrentWindow,
} from "../platform/shell";
import { decodeWindowLabelId, isMainWindowLabel, isMarketChartsLabel, isMarketViewLabel } from "./constants";

export const NOTIFY_CLOSING_WAIT_MS = 400;
export const DEFAULT_DRAIN_MS = 120;
export const CLOSE_DEADLINE_MS = 1000;
export const CLOSE_BUDGET_PER_WINDOW_MS = NOTIFY_CLOSING_WAIT_MS + DEFAULT_DRAIN_MS + CLOSE_DEADLINE_MS;
export const LATE_CLOSED_NOTICE_MS = 1520;
export const SERIAL_CHAIN_CAP_MS = 2500;
export const GUARD_YES_HOLD_MS = 8000;
export const STOP_STREAM_WAIT_MS = 1000;
export const STOP_ALL_STREAMS_WAIT_MS = 1500;
export const LIST_WINDOWS_TIMEOUT_MS = 2000;
export const CLOSE_ALL_MIN_BUDGET_MS = 3000;
export const SURVIVOR_CHECK_PAUSE_MS = 600;
export const SHUTDOWN_INTENT_WAIT_MS = 300;

export const CLOSE_GUARD_RELEASE_EVENT = "close-guard-release";
export const SHOW_CLOSE_CONFIRMATION_EVENT = "show-close-confirmation";
export const WINDOW_CLOSING_PAGE_EVENT = "qv-window-closing";

export class CloseDeadlineError extends Error {
  readonly closeTimedOut = true;
  constructor(step: "close" | "destroy", ms: number) {
    super(`${step} did not settle within ${ms}ms`);
    this.name = "CloseDeadlineError";
  }
}

const delay = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// Waits for `p` at most `ms`; never rejects. The timer goes with the wait.
export async function waitAtMost(p: Promise<unknown>, ms: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([p.catch(() => {}), new Promise<void>((r) => (timer = setTimeout(r, ms)))]);
  clearTimeout(timer);
}

function failAfter<T>(p: Promise<T>, ms: number, makeError: () => Error): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_, reject) => (timer = setTimeout(() => reject(makeError()), ms)));
  return Promise.race([p, deadline]).finally(() => clearTimeout(timer));
}

// ---- the graceful closer -------------------------------------------------------------------------

export interface ClosableWindow {
  readonly label: string;
  close(): Promise<void>;
  destroy?: () => Promise<void>;
}

export interface CloseOptions {
  drainMs?: number;
  useDestroy?: boolean;
  beforeClose?: () => unknown;
}

let chain: Promise<void> = Promise.resolve();
const inFlight = new Map<string, { token: number; promise: Promise<void> }>();
const inProgress = new Set<string>();
const closedNotices = new Map<string, number>();
let nextToken = 0;
let nextAttempt = 0;

async function closeAttempt(win: ClosableWindow, { drainMs = DEFAULT_DRAIN_MS, useDestroy, beforeClose }: CloseOptions): Promise<void> {
  const label = win.label;
  let attempt: number | null = null;
  if (label) {
    await waitAtMost(invoke("notify_window_closing", { label }), NOTIFY_CLOSING_WAIT_MS);
    attempt = ++nextAttempt;
    closedNotices.set(label, attempt);
  }
  if (drainMs > 0) await delay(drainMs);
  if (beforeClose) {
    try {
      const r = beforeClose();
      if (r instanceof Promise) r.catch(() => {});
    } catch {
      // the close goes ahead
    }
  }
  if (label) inProgress.add(label);
  try {
    const destroy = useDestroy === true && typeof win.destroy === "function";
    const step = destroy ? "destroy" : "close";
    await failAfter(destroy ? win.destroy!() : win.close(), CLOSE_DEADLINE_MS, () => new CloseDeadlineError(step, CLOSE_DEADLINE_MS));
    if (label && closedNotices.get(label) === attempt) closedNotices.delete(label);
  } catch (error) {
    if (label && attempt !== null) {
      const mine = attempt;
      // The window lives on: hand it back to the native emitters unless a newer close began.
      setTimeout(() => {
        if (closedNotices.get(label) !== mine) return;
        closedNotices.delete(label);
        invoke("notify_window_closed", { label }).catch(() => {});
      }, LATE_CLOSED_NOTICE_MS);
    }
    throw error;
  } finally {
    if (label) inProgress.delete(label);
  }
}

export function closeWindowGracefully(win: ClosableWindow | null | undefined, options: CloseOptions = {}): Promise<void> {
  if (!win) return Promise.resolve();
  const label = win.label;
  if (label && inProgress.has(label)) return Promise.resolve();
  const queued = label ? inFlight.get(label) : undefined;
  if (queued) return queued.promise;
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  const token = ++nextToken;
  if (label) inFlight.set(label, { token, promise });
  const forget = () => {
    if (label && inFlight.get(label)?.token === token) inFlight.delete(label);
  };
  chain = chain.then(async () => {
    let attempt: Promise<void>;
    try {
      attempt = closeAttempt(win, options);
    } catch (error) {
      attempt = Promise.reject(error);
    }
    attempt.then(
      () => {
        forget();
        resolve();
      },
      (error) => {
        forget();
        reject(error);
      },
    );
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([attempt.catch(() => {}), new Promise<void>((r) => (timer = setTimeout(() => (forget(), r()), SERIAL_CHAIN_CAP_MS)))]);
    clearTimeout(timer);
  });
  return promise;
}

// ---- the close guard -----------------------------------------------------------------------------

export interface CloseGuard {
  ask: () => boolean | Promise<boolean>;
  abort?: () => void;
}

let guard: CloseGuard | null = null;
let pendingAsk: Promise<boolean> | null = null;
let outsideAnswer: ((yes: boolean) => void) | null = null;
let yesHeldUntil = 0;
let released = false;

export function registerCloseGuard(g: CloseGuard): () => void {
  if (!g || typeof g.ask !== "function") return () => {};
  const mine = { ask: g.ask, abort: g.abort };
  guard = mine;
  return () => {
    if (guard !== mine) return;
    guard = null;
    outsideAnswer?.(true);
  };
}

export const hasCloseGuard = (): boolean => guard !== null;

export function askCloseGuard(): Promise<boolean> {
  if (released || Date.now() < yesHeldUntil) return Promise.resolve(true);
  if (pendingAsk) return pendingAsk;
  const g = guard;
  if (!g) return Promise.resolve(true);
  let answerFromOutside!: (yes: boolean) => void;
  const outside = new Promise<boolean>((r) => (answerFromOutside = r));
  outsideAnswer = answerFromOutside;
  const asked = Promise.resolve()
    .then(() => g.ask())
    .then(
      (v) => v !== false,
      () => true,
    );
  const ask: Promise<boolean> = Promise.race([asked, outside]).then((yes) => {
    if (yes) yesHeldUntil = Date.now() + GUARD_YES_HOLD_MS;
    if (pendingAsk === ask) pendingAsk = null;
    if (outsideAnswer === answerFromOutside) outsideAnswer = null;
    return yes;
  });
  pendingAsk = ask;
  return ask;
}

export function releaseCloseGuard(): void {
  released = true;
  const answer = outsideAnswer;
  outsideAnswer = null;
  try {
    guard?.abort?.();
  } catch {
    // whatever the guard showed stays; the window still closes
  }
  answer?.(true);
}

function parsePayload(payload: unknown): { labelPrefix?: unknown } | null {
  if (typeof payload === "string") {
    try {
      const v = JSON.parse(payload);
      return v && typeof v === "object" ? v : null;
    } catch {
      return null;
    }
  }
  return payload && typeof payload === "object" ? (payload as { labelPrefix?: unknown }) : null;
}

export function onCloseGuardRelease(label: string, payload: unknown): void {
  const prefix = parsePayload(payload)?.labelPrefix;
  if (typeof prefix === "string" && prefix && !label.startsWith(prefix)) return;
  releaseCloseGuard();
}

// ---- the close request of a window ---------------------------------------------------------------

export type CloseRequestState = "idle" | "confirming" | "draining" | "ready";
let requestState: CloseRequestState = "idle";
export const closeRequestState = (): CloseRequestState => requestState;

export async function handleWindowCloseRequest(event: CloseRequestedEvent, win: ClosableWindow = currentWindow()): Promise<void> {
  const label = win.label;
  if (isMainWindowLabel(label)) {
    event.preventDefault();
    await emit(SHOW_CLOSE_CONFIRMATION_EVENT).catch(() => {});
    return;
  }
  const secondary = isMarketViewLabel(label) || label.includes("::::");
  if (!secondary || requestState === "ready") return;
  event.preventDefault();
  if (requestState === "confirming" || requestState === "draining") return;
  if (hasCloseGuard()) {
    requestState = "confirming";
    let yes = true;
    try {
      yes = await askCloseGuard();
    } catch (error) {
      console.error("close guard error:", error);
    }
    if (!yes) {
      requestState = "idle";
      return;
    }
  }
  requestState = "draining";
  try {
    window.dispatchEvent(new Event(WINDOW_CLOSING_PAGE_EVENT));
  } catch {
    // nothing in the page listens
  }
  await waitAtMost(
    invoke("stop_stream", { scope: label }).catch((e) => console.error("Error stopping stream on window close:", e)),
    STOP_STREAM_WAIT_MS,
  );
  if (isMarketViewLabel(label)) {
    const marketId = decodeWindowLabelId(label.slice(0, label.indexOf(":::")));
    await emit("market-undock-window-closed", { marketId }).catch((e) => console.error("Error emitting market-undock-window-closed event:", e));
  } else if (isMarketChartsLabel(label)) {
    await emit("charts-window-closing", { label }).catch(() => {});
  }
  try {
    await closeWindowGracefully(win, { beforeClose: () => (requestState = "ready") });
  } catch (error) {
    console.error("self-close error:", error);
    requestState = "idle";
  }
}

// The boot installs this in every window of the application page.
export function installCloseHandling(win: CurrentWindow): void {
  listen(CLOSE_GUARD_RELEASE_EVENT, (e) => onCloseGuardRelease(win.label, e.payload)).catch(() => {});
  win.onCloseRequested((e) => handleWindowCloseRequest(e, win)).catch(() => {});
}

// ---- closing everything --------------------------------------------------------------------------

let closingAll = false;

async function shutDown(reason: string, onBusy?: (busy: boolean) => void): Promise<void> {
  await waitAtMost(invoke("record_shutdown_intent", { reason }), SHUTDOWN_INTENT_WAIT_MS);
  try {
    await exitProcess(0);
  } catch (error) {
    console.error("Force exit failed:", error);
    closingAll = false;
    onBusy?.(false);
  }
}

const listWindows = () => failAfter(getAllWindows(), LIST_WINDOWS_TIMEOUT_MS, () => new Error("getAllWindows timed out"));

export async function closeAllWindows({ onBusy }: { onBusy?: (busy: boolean) => void } = {}): Promise<void> {
  if (closingAll) return;
  closingAll = true;
  onBusy?.(true);
  await waitAtMost(
    invoke("stop_all_streams").catch((e) => console.error("Error stopping all Polymarket streams before close:", e)),
    STOP_ALL_STREAMS_WAIT_MS,
  );
  try {
    const windows = await listWindows();
    const ordered = [...windows.filter((w) => !isMainWindowLabel(w.label)), ...windows.filter((w) => isMainWindowLabel(w.label))];
    const closes = ordered.map((w) => closeWindowGracefully(w, { useDestroy: true }).catch((e) => console.error("Error destroying window:", e)));
    const budget = Math.max(CLOSE_ALL_MIN_BUDGET_MS, windows.length * CLOSE_BUDGET_PER_WINDOW_MS);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const outcome = await Promise.race([
      Promise.all(closes).then(() => "done" as const),
      new Promise<"timeout">((r) => (timer = setTimeout(() => r("timeout"), budget))),
    ]);
    clearTimeout(timer);
    if (outcome === "timeout") return await shutDown("close-teardown-timeout", onBusy);
    await delay(SURVIVOR_CHECK_PAUSE_MS);
    const left = await listWindows().then(
      (list) => list.length > 0,
      () => true,
    );
    if (left) return await shutDown("close-windows-survived", onBusy);
  } catch (error) {
    console.error("Error closing all windows:", error);
    return await shutDown("close-threw", onBusy);
  }
}

export function resetWindowClosingForTests(): void {
  chain = Promise.resolve();
  inFlight.clear();
  inProgress.clear();
  closedNotices.clear();
  guard = null;
  pendingAsk = null;
  outsideAnswer = null;
  yesHeldUntil = 0;
  released = false;
  requestState = "idle";
  closingAll = false;
}
