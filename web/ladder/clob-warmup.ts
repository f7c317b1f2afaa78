// The window's order connection warm-up, kept running while ladders that can trade are shown.
import { isProxyEgress, warmClobConnection } from "../account/trading-client";
import { createClobWarmup } from "./runner-card-model";

export const registerClobWarmup = createClobWarmup({
  warm: (kind, tokenId) => warmClobConnection(kind, tokenId),
  isProxyEgress,
  isHidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
  now: () => Date.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
  onVisible(fn) {
    const listener = () => {
      if (document.visibilityState === "visible") fn();
    };
    document.addEventListener("visibilitychange", listener);
    return () => document.removeEventListener("visibilitychange", listener);
  },
});
