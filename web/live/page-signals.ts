// Small page-wide signals the live pipeline and the market windows share: the collapse flags of a
// market window, the sweep-watch flag, the last market-frame time and subscribed tokens, app
// resume, page visibility, the order-reject status kind, and the window size helpers used to
// collapse and expand a market window.
import { useEffect, useState } from "react";
import { logicalSize, type WindowHandle } from "../platform/shell";

function flag() {
  let value = false;
  const listeners = new Set<(v: boolean) => void>();
  return {
    set(next: boolean) {
      if (next === value) return;
      value = next;
      for (const l of [...listeners])
        try {
          l(value);
        } catch {
          // a listener's failure is its own
        }
    },
    get: () => value,
    on(cb: (v: boolean) => void): () => void {
      listeners.add(cb);
      return () => void listeners.delete(cb);
    },
  };
}

const collapsed = flag();
const collapsing = flag();
const sweepWatch = flag();
export const setWindowCollapsed = collapsed.set;
export const isWindowCollapsed = collapsed.get;
export const onWindowCollapsedChange = collapsed.on;
export const setCollapseInProgress = collapsing.set;
export const isCollapseInProgress = collapsing.get;
export const onCollapseInProgressChange = collapsing.on;
export const setSweepWatchActive = sweepWatch.set;
export const isSweepWatchActive = sweepWatch.get;
export const onSweepWatchChange = sweepWatch.on;

let lastMarketFrameMs = 0;
let subscribedTokens: readonly string[] = [];
export const markMarketFrameSeen = (ms: number = Date.now()): void => void (lastMarketFrameMs = ms);
export const lastMarketFrameSeen = (): number => lastMarketFrameMs;
export const setSubscribedTokens = (tokens: readonly string[]): void => void (subscribedTokens = [...tokens]);
export const lastSubscribedTokens = (): readonly string[] => subscribedTokens;

// ---- app resume -------------------------------------------------------------------------------------------

const resumeSubscribers = new Set<() => void>();
let resumeInstalled = false;

function resumeNow() {
  if (typeof document !== "undefined" && document.hidden) return;
  for (const cb of [...resumeSubscribers])
    try {
      cb();
    } catch {
      // ignored
    }
}

// `onFocusGained` is the desktop window's own focus event where the shell offers one.
export function onAppResume(cb: () => void, onFocusGained?: (fn: () => void) => unknown): () => void {
  resumeSubscribers.add(cb);
  if (!resumeInstalled && typeof window !== "undefined") {
    resumeInstalled = true;
    window.addEventListener("focus", resumeNow);
    document.addEventListener("visibilitychange", resumeNow);
    try {
      onFocusGained?.(resumeNow);
    } catch {
      // no desktop focus event: the page's own events still count
    }
  }
  return () => void resumeSubscribers.delete(cb);
}

export function onVisibilityChange(cb: () => void): () => void {
  if (typeof document === "undefined") return () => {};
  document.addEventListener("visibilitychange", cb);
  return () => document.removeEventListener("visibilitychange", cb);
}

export function usePageVisible({ staleAfterMs = 30_000, observeVisible = true }: { staleAfterMs?: number; observeVisible?: boolean } = {}) {
  const [visible, setVisible] = useState(() => typeof document === "undefined" || !document.hidden);
  const [staleReturns, setStaleReturns] = useState(0);
  useEffect(() => {
    let hiddenAt = document.hidden ? Date.now() : 0;
    const onChange = () => {
      if (document.hidden) hiddenAt = hiddenAt || Date.now();
      else {
        if (hiddenAt && Date.now() - hiddenAt >= staleAfterMs) setStaleReturns((n) => n + 1);
        hiddenAt = 0;
      }
      if (observeVisible) setVisible(!document.hidden);
    };
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  }, [staleAfterMs, observeVisible]);
  return observeVisible ? { visible, staleReturns } : { staleReturns };
}

// ---- order rejections on the status banner --------------------------------------------------------

export type RejectStatusKind = "maintenance" | "challenged" | "server" | "rateLimit";
const MAINTENANCE_CODES = new Set(["ENGINE_RESTARTING", "CANCEL_ONLY", "POST_ONLY_WINDOW", "CLOB_INTERMITTENT"]);

export function reportOrderRejectForStatus(error: unknown, code?: string | null, now: () => number = Date.now): RejectStatusKind | null {
  try {
    const e = error as { message?: unknown; error?: unknown; status?: unknown } | null;
    const raw = typeof error === "string" ? error : (e?.message ?? e?.error);
    const text = typeof raw === "string" ? raw : "";
    let kind: RejectStatusKind | null = null;
    if (code && MAINTENANCE_CODES.has(code)) kind = "maintenance";
    else if (code === "GATEWAY_CHALLENGED") kind = "challenged";
    else if (code === "SERVICE_UNAVAILABLE") kind = /maintenance|restarting/i.test(text) ? "maintenance" : "server";
    else if (code === "RATE_LIMITED") kind = "rateLimit";
    else if (!code) {
      const status = typeof e === "object" && e ? Number(e.status) : NaN;
      if ((status >= 500 && status <= 599) || /status code 5\d\d/.test(text)) kind = "server";
    }
    if (kind && typeof window !== "undefined") window.dispatchEvent(new CustomEvent("pm-status-order-reject", { detail: { kind, at: now() } }));
    return kind;
  } catch {
    return null;
  }
}

// ---- collapsing a market window -------------------------------------------------------------------

export async function collapseWindowHeight(win: WindowHandle, height: number): Promise<number | null> {
  const size = await win.innerSize();
  const scale = (await win.scaleFactor().catch(() => 1)) || 1;
  const width = size.width / scale;
  const previous = size.height / scale;
  await win.setSize(logicalSize(width, height));
  await win.setResizable(false);
  return previous > height ? Math.round(previous) : null;
}

export async function expandWindowHeight(win: WindowHandle, height: number | null | undefined, minimum: number): Promise<void> {
  await win.setResizable(true);
  if (typeof height !== "number" || !(height > minimum)) return;
  const size = await win.innerSize();
  const scale = (await win.scaleFactor().catch(() => 1)) || 1;
  await win.setSize(logicalSize(size.width / scale, height));
}
