// Runs the auto-merge sweeper in a market window: over the window's market (or every market it
// holds), with the window's merge service and setting, on timers that keep running while the
// window is in the background.
import { useContext, useEffect, useRef } from "react";
import { ActiveMarketsStoreContext } from "../live/active-markets-provider";
import { CurrentMarketContext } from "../live/window-context";
import { startInterval } from "../live/worker-timers";
import { useServices } from "../ladder/services-hub";
import { useUserSettings } from "../shell/user-settings";
import { createAutoMergeSweeper, type Timers } from "./auto-merge";
import type { MergeService } from "./merge-service";

export const workerTimeouts: Timers = {
  setTimeout(fn, ms) {
    let fired = false;
    const stop = startInterval(() => {
      if (fired) return;
      fired = true;
      stop();
      fn();
    }, ms);
    return stop;
  },
  clearTimeout: (handle) => void (typeof handle === "function" && (handle as () => void)()),
  now: () => Date.now(),
};

export function AutoMergeRunner({ timers = workerTimeouts }: { timers?: Timers }) {
  const store = useContext(ActiveMarketsStoreContext);
  const marketId = useContext(CurrentMarketContext)?.currentActiveMarketId ?? null;
  const { mergeService } = useServices();
  const { settings } = useUserSettings();
  const latest = useRef({ mergeService, enabled: false });
  latest.current = {
    mergeService,
    enabled: (settings.global as Record<string, unknown> | undefined)?.autoMergeCompleteSets === true,
  };

  useEffect(() => {
    if (!store) return;
    const sweeper = createAutoMergeSweeper({
      getMarkets: () => {
        const all = store.getSnapshot();
        if (!marketId) return all;
        return all[marketId] ? { [marketId]: all[marketId] } : {};
      },
      subscribe: (listener) => store.subscribe(listener, marketId ?? undefined),
      getMergeService: () => {
        const s = latest.current.mergeService as Partial<MergeService> | null;
        return s && typeof s.mergeRunner === "function" ? (s as MergeService) : null;
      },
      isEnabled: () => latest.current.enabled,
      timers,
    });
    sweeper.start();
    return () => sweeper.stop();
  }, [store, marketId, timers]);
  return null;
}
