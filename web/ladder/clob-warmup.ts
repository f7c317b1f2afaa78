// The window's order connection warm-up, kept running while ladders that can trade are shown.
// The trading client comes with the wallet libraries, which the first screen does not load: it is
// imported on first use (by then the window's trading services have usually brought it already).
import { createClobWarmup } from "./runner-card-model";

type TradingClient = typeof import("../account/trading-client");
let client: TradingClient | null = null;
let loading: Promise<TradingClient> | null = null;
const loadClient = (): Promise<TradingClient> =>
  (loading ??= import("../account/trading-client").then((m) => (client = m)));

export const registerClobWarmup = createClobWarmup({
  warm: (kind, tokenId) => loadClient().then((m) => m.warmClobConnection(kind, tokenId)),
  isProxyEgress: () => {
    if (client) return client.isProxyEgress();
    void loadClient().catch(() => {});
    return false;
  },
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
