// Entry script of the application page. The translations are set up first, while this module is
// evaluated, so the first screen is drawn with its texts in place.
import "./translations";
import { boot } from "./boot";
import { setAppTreeSetup } from "./app-root";
// The start-up trace's page marks, beside the translations' and the first render's.
performance.mark("boot-entry-evaluated");

document.addEventListener("contextmenu", (e) => e.preventDefault());
// The positions model's storage is attached, and the live pipeline's line to it installed, when
// the application tree arrives, before any of its providers mounts (and so before any stream
// frame or positions read is handled).
setAppTreeSetup(({ attachPositionsStorage, installLivePositions }) => {
  installLivePositions();
  try {
    attachPositionsStorage(window.localStorage, window);
  } catch {
    // Storage refused: display intents, learned rates and overlays stay in memory.
    attachPositionsStorage(null, window);
  }
});

// The sans stack was fitted to the machine by the page's first script (shell/font-stack-head.ts).
void boot();

// Shared with the lazily loaded screens.
export { toastInfo } from "./toasts";
export { useFavouriteMarketTypes } from "./favourite-market-types";
export { useMainWindow } from "./main-window";
export { useModal } from "./modal";
export { useLoading } from "./loading";
export * from "./constants";
