// Runs the inventory watchdog over this window's active markets while the window lives, with the
// reconciliation shadow sampling every hundredth check. A check that repaired anything hands the
// provider the whole map with the repaired markets in it, which replaces the window's markets and
// shows them; a fold in flight goes on from the map it was given, and the next one starts from the
// repair. It reads the markets through the provider's handle when the watchdog asks, so it never
// re-renders for a frame.
import { useContext, useEffect } from "react";
import { ActiveMarketsStateContext } from "./active-markets-provider";
import { enableInventoryShadow, SHADOW_SAMPLE_RATE, startInventoryWatchdog } from "./inventory-watchdog";

export function InventoryWatchdogRunner() {
  const ref = useContext(ActiveMarketsStateContext)?.activeMarketsRef ?? null;
  useEffect(() => {
    if (!ref) return;
    enableInventoryShadow(SHADOW_SAMPLE_RATE);
    return startInventoryWatchdog({
      getActiveMarkets: () => ref.current,
      setActiveMarkets: (next) => {
        ref.current = next;
      },
    });
  }, [ref]);
  return null;
}
