// Sweep protection in a market window: the watcher runs over the window's market while the user's
// setting is on, reads the market channel's frames through the fast tape, re-reads missing books
// through the market service and cancels through the bet service. It renders only when what the
// watcher looks at changes (the runners' tokens and resting orders, the market's state), never for
// a price tick.
import { useContext, useMemo, useRef } from "react";
import { toast } from "react-toastify";
import { isOwnCancelled } from "../account/order-marks";
import { useServices } from "../ladder/services-hub";
import { isCryptoUpDownMarket } from "../ladder/market-presets";
import { i18n } from "../shell/i18n";
import { useUserSettings } from "../shell/user-settings";
import { EMPTY_ACTIVE_MARKETS_STORE, type ActiveMarkets } from "./active-markets-store";
import { ActiveMarketsStoreContext } from "./active-markets-provider";
import { setFastTapeConsumer } from "./fast-tape";
import { isPlainObject, type Rec } from "./frames";
import { sameList, useMarketSelector } from "./market-selectors";
import { setSweepWatchActive } from "./page-signals";
import { SweepProtection } from "./sweep-protection";
import type { SweepMarket, SweepOrder, SweepRunner, SweepWatcherDeps } from "./sweep-watcher";
import { CurrentMarketContext } from "./window-context";

type Dict = Record<string, unknown>;

const tokenOf = (route: unknown): string | null => (isPlainObject(route) && typeof route.tokenId === "string" && route.tokenId ? route.tokenId : null);
const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const EMPTY: readonly SweepOrder[] = Object.freeze([]);
const unmatchedOf = (r: SweepRunner): readonly SweepOrder[] => r.activeOrders?.unmatched ?? EMPTY;

// What the watcher reads of a market record: the runners' names, tokens and resting orders, the
// market's state and the members that tell a crypto up-or-down market.
function marketView(record: Rec | undefined): SweepMarket | null {
  if (!record) return null;
  const runners: SweepRunner[] = [];
  for (const r of Array.isArray(record.runners) ? record.runners : []) {
    if (!isPlainObject(r)) continue;
    const back = tokenOf(r.backRoute);
    const lay = tokenOf(r.layRoute);
    runners.push({
      selectionId: String(r.selectionId ?? r.id ?? ""),
      runnerName: text(r.runnerName) ?? text(r.name),
      backRoute: back ? { tokenId: back } : null,
      layRoute: lay ? { tokenId: lay } : null,
      activeOrders: { unmatched: isPlainObject(r.activeOrders) && Array.isArray(r.activeOrders.unmatched) ? (r.activeOrders.unmatched as SweepOrder[]) : EMPTY },
    });
  }
  const { event, events, slug, marketName, question } = record;
  return { marketId: String(record.marketId ?? record.id ?? ""), status: text(record.status), closed: record.closed === true, runners, event, events, slug, marketName, question };
}

const sameRunner = (a: SweepRunner, b: SweepRunner) =>
  a.selectionId === b.selectionId &&
  a.runnerName === b.runnerName &&
  a.backRoute?.tokenId === b.backRoute?.tokenId &&
  a.layRoute?.tokenId === b.layRoute?.tokenId &&
  sameList(unmatchedOf(a), unmatchedOf(b));

const sameView = (a: SweepMarket | null, b: SweepMarket | null) =>
  a === b || (!!a && !!b && a.marketId === b.marketId && a.status === b.status && a.closed === b.closed && sameList(a.runners, b.runners, sameRunner));

export function SweepProtectionRunner() {
  const store = useContext(ActiveMarketsStoreContext);
  const marketId = useContext(CurrentMarketContext)?.currentActiveMarketId ?? null;
  const { betService, marketService } = useServices();
  const { settings } = useUserSettings();
  const enabled = (settings.global as Dict | undefined)?.sweepProtection === true;
  const latest = useRef({ betService, marketService });
  latest.current = { betService, marketService };
  // Nothing is read from the store while the setting is off (the pick's key tells the two apart).
  const watched = enabled && marketId ? marketId : null;
  const market = useMarketSelector(store ?? EMPTY_ACTIVE_MARKETS_STORE, watched ?? "", (markets: ActiveMarkets) => (watched ? marketView(markets[watched]) : null), sameView);

  const deps = useMemo<SweepWatcherDeps>(
    () => ({
      frameInput: { setFastTapeConsumer },
      readBooks: async (tokenIds) => {
        const service = latest.current.marketService as { fetchActiveMarketsInfo?: (args: { tokenIds: string[]; gapFill: boolean }) => Promise<unknown> } | null;
        if (typeof service?.fetchActiveMarketsInfo !== "function") return [];
        try {
          const books = await service.fetchActiveMarketsInfo({ tokenIds, gapFill: false });
          return Array.isArray(books) ? books : [];
        } catch {
          return [];
        }
      },
      cancelBet: (request) => latest.current.betService.cancelBet(request as never),
      isOwnCancelled: (id) => isOwnCancelled(id),
      warn: ({ key, text, vars }) => void toast.warning(i18n.t(key, { defaultValue: text, ...vars })),
      setSweepWatchActive,
      isCryptoUpDownMarket: (m) => isCryptoUpDownMarket(m as never),
    }),
    [],
  );

  return <SweepProtection enabled={enabled && !!store && !!marketId} market={market} deps={deps} />;
}
