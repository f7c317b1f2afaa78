// Every five minutes while mounted, a health breadcrumb for crash reports: live listeners, the
// page's uptime, how many windows are open and which window this is.
import { useEffect } from "react";
import { liveEventListenerCount } from "../platform/live-listeners";
import { currentLabel, getAllWindows } from "../platform/shell";
import { quietInvoke, type Invoke } from "./health-monitors";

export const BREADCRUMB_MS = 300_000;
// Taken when the page's script is evaluated, so uptime counts from page load.
const PAGE_STARTED_AT = Date.now();

export interface BreadcrumbDeps {
  invoke: Invoke;
  label: () => string;
  countWindows: () => Promise<number>;
  listenerCount: () => number;
  now: () => number;
  pageStartedAt: number;
}

const defaultDeps = (): BreadcrumbDeps => ({
  invoke: quietInvoke,
  label: currentLabel,
  countWindows: () => getAllWindows().then((list) => list.length),
  listenerCount: liveEventListenerCount,
  now: () => Date.now(),
  pageStartedAt: PAGE_STARTED_AT,
});

// Starts the breadcrumb timer; answers the function that stops it.
export function startHealthBreadcrumbs(deps: BreadcrumbDeps = defaultDeps()): () => void {
  let label = "unknown";
  try {
    label = deps.label() || "unknown";
  } catch {
    label = "unknown";
  }
  let stopped = false;
  const timer = setInterval(async () => {
    let windowCount = 0;
    try {
      windowCount = await deps.countWindows();
    } catch {
      windowCount = 0;
    }
    if (stopped) return;
    const payload = {
      listener_count: deps.listenerCount(),
      uptime_sec: Math.max(0, Math.floor((deps.now() - deps.pageStartedAt) / 1000)),
      window_count: windowCount,
      window_label: label,
    };
    deps.invoke("record_health_breadcrumb", { payload }).catch(() => {});
  }, BREADCRUMB_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

export function useHealthBreadcrumbs(): void {
  useEffect(() => startHealthBreadcrumbs(), []);
}

export function HealthBreadcrumbs(): null {
  useHealthBreadcrumbs();
  return null;
}
