// Entry script of the application page. The translations are set up first, while this module is
// evaluated, so the first screen is drawn with its texts in place.
import { i18nResources } from "./i18n";
import { boot } from "./boot";

document.addEventListener("contextmenu", (e) => e.preventDefault());

void boot();

// Shared with the lazily loaded screens.
export { i18nResources };
export { toastInfo } from "./toasts";
export { useFavouriteMarketTypes } from "./favourite-market-types";
export { useMainWindow } from "./main-window";
export { useModal } from "./modal";
export { useLoading } from "./loading";
export * from "./constants";
