// Runs the inventory watchdog over this window's active markets while the window lives, with the
// reconciliation shadow sampling every hundredth check. Repaired markets go back through the
// active-markets provider, one replacement per changed market. It reads the markets through the
// provider's handle when the watchdog asks, so it never re-renders for a frame.
import { useContext, useEffect } from "react";
import { ActiveMarketsDispatchContext, ActiveMarketsStateContext } from "./active-markets-provider";
import { enableInventoryShadow, SHADOW_SAMPLE_RATE, startInventoryWatchdog } from "./inventory-watchdog";

export function InventoryWatchdogRunner() {
  const state = useContext(ActiveMarketsStateContext);
  const dispatch = useContext(ActiveMarketsDispatchContext);
  const ref = state?.activeMarketsRef ?? null;
  const replace = dispatch?.replaceMarketFn ?? null;
  useEffect(() => {
    if (!ref || !replace) return;
    enableInventoryShadow(SHADOW_SAMPLE_RATE);
    return startInventoryWatchdog({
      getActiveMarkets: () => ref.current,
      setActiveMarkets: (next) => {
        const previous = ref.current;
        for (const [id, market] of Object.entries(next)) if (previous[id] && previous[id] !== market) replace(market, previous[id]!);
      },
    });
  }, [ref, replace]);
  return null;
}
