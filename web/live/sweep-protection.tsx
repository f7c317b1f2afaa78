// The window-shell mount of sweep protection: runs the watcher while the setting is on and the
// window shows a market, and feeds it every change of the market store.
import { useEffect, useRef } from "react";
import { createSweepWatcher, type SweepMarket, type SweepWatcher, type SweepWatcherDeps } from "./sweep-watcher";

export interface SweepProtectionProps {
  enabled: boolean;
  market: SweepMarket | null;
  deps: SweepWatcherDeps;
}

export function SweepProtection({ enabled, market, deps }: SweepProtectionProps): null {
  const watcher = useRef<SweepWatcher | null>(null);
  const latest = useRef(market);
  latest.current = market;

  useEffect(() => {
    if (!enabled) return;
    const w = createSweepWatcher(deps);
    watcher.current = w;
    w.update(latest.current);
    return () => {
      w.stop();
      watcher.current = null;
    };
  }, [enabled, deps]);

  useEffect(() => {
    watcher.current?.update(market);
  }, [market]);

  return null;
}
