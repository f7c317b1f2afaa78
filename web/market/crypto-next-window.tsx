// The real program's way to the next crypto window: the window's market service and the shell's
// window openers behind the panel's `OpenNextDeps`.
import { useCallback, useContext, useRef } from "react";
import { ServicesContext } from "../ladder/services-hub";
import { getWindow, currentWindow } from "../platform/shell";
import { marketViewLabel } from "../shell/constants";
import { closeWindowGracefully } from "../shell/window-close";
import { focusMarketWindow, openMarketWindow, type MarketRecordLike } from "../shell/window-open";
import { UserSettingsContext } from "../shell/user-settings";
import { WINDOW_LABEL } from "../shell/window-identity";
import type { OpenNextDeps, OpenNextOutcome } from "./crypto-window-panel";

type Rec = Record<string, unknown>;

export function shellOpenNextDeps({ marketService, settings }: { marketService: { openMarketById?(target: Rec, options?: Rec): Promise<Rec> } | null; settings: Rec }): OpenNextDeps {
  const idOf = (m: Rec) => String(m.marketId ?? m.id ?? "");
  return {
    async openMarketById(target, options) {
      if (!marketService?.openMarketById) throw new Error("no market service");
      return marketService.openMarketById(target, options as Rec);
    },
    focusMarketWindow: (m) => focusMarketWindow(m as MarketRecordLike),
    openMarketWindow: (m) => openMarketWindow({ settings: settings as never, market: m as MarketRecordLike, inheritSlotFrom: WINDOW_LABEL }),
    windowExists: async (m) => (await getWindow(marketViewLabel(idOf(m)))) !== null,
    closeThisWindow: () => closeWindowGracefully(currentWindow(), { useDestroy: true }),
  };
}

// What the market window hands the panel as `openNext`.
export function useOpenNextCryptoWindow(): (event: Rec) => Promise<OpenNextOutcome> {
  const services = useContext(ServicesContext) as { marketService?: unknown } | null;
  const settings = (useContext(UserSettingsContext)?.settings ?? {}) as Rec;
  const latest = useRef({ services, settings });
  latest.current = { services, settings };
  return useCallback(
    // Only a crypto window's panel asks, and its module is loaded by then.
    (event: Rec) =>
      import("./crypto-window-panel").then((m) =>
        m.openNextCryptoWindow(event, shellOpenNextDeps({ marketService: (latest.current.services?.marketService ?? null) as never, settings: latest.current.settings })),
      ),
    [],
  );
}
