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

interface RunnerView {
  runner: SweepRunner;
  unmatched: readonly SweepOrder[];
}
interface MarketView {
  record: Rec;
  market: SweepMarket;
  runners: readonly RunnerView[];
}

const tokenOf = (route: unknown): string | null => (isPlainObject(route) && typeof route.tokenId === "string" && route.tokenId ? route.tokenId : null);
const EMPTY: readonly SweepOrder[] = Object.freeze([]);

// What the watcher reads of a market record: the runners' names, tokens and resting orders, the
// market's state and the members that tell a crypto up-or-down market.
function marketView(record: Rec | undefined): MarketView | null {
  if (!record) return null;
  const runners: RunnerView[] = [];
  for (const r of Array.isArray(record.runners) ? record.runners : []) {
    if (!isPlainObject(r)) continue;
    const orders = isPlainObject(r.activeOrders) && Array.isArray(r.activeOrders.unmatched) ? (r.activeOrders.unmatched as SweepOrder[]) : EMPTY;
    const back = tokenOf(r.backRoute);
    const lay = tokenOf(r.layRoute);
    runners.push({
      unmatched: orders,
      runner: {
        selectionId: String(r.selectionId ?? r.id ?? ""),
        runnerName: typeof r.runnerName === "string" ? r.runnerName : typeof r.name === "string" ? r.name : undefined,
        backRoute: back ? { tokenId: back } : null,
        layRoute: lay ? { tokenId: lay } : null,
        activeOrders: { unmatched: orders },
      },
    });
  }
  const market: SweepMarket = {
    marketId: String(record.marketId ?? record.id ?? ""),
    status: typeof record.status === "string" ? record.status : undefined,
    closed: record.closed === true,
    runners: runners.map((v) => v.runner),
  };
  return { record, market, runners };
}

const sameRunner = (a: RunnerView, b: RunnerView) =>
  a.runner.selectionId === b.runner.selectionId &&
  a.runner.runnerName === b.runner.runnerName &&
  a.runner.backRoute?.tokenId === b.runner.backRoute?.tokenId &&
  a.runner.layRoute?.tokenId === b.runner.layRoute?.tokenId &&
  sameList(a.unmatched, b.unmatched);

const sameView = (a: MarketView | null, b: MarketView | null) =>
  a === b ||
  (!!a &&
    !!b &&
    a.market.marketId === b.market.marketId &&
    a.market.status === b.market.status &&
    a.market.closed === b.market.closed &&
    sameList(a.runners, b.runners, sameRunner));

export function SweepProtectionRunner() {
  const store = useContext(ActiveMarketsStoreContext);
  const marketId = useContext(CurrentMarketContext)?.currentActiveMarketId ?? null;
  const { betService, marketService } = useServices();
  const { settings } = useUserSettings();
  const enabled = (settings.global as Dict | undefined)?.sweepProtection === true;
  const latest = useRef({ betService, marketService });
  latest.current = { betService, marketService };
  // The record behind each view, for the members a crypto market is told by.
  const records = useRef(new WeakMap<SweepMarket, Rec>());

  // Nothing is read from the store while the setting is off (the pick's key tells the two apart).
  const watched = enabled && marketId ? marketId : null;
  const view = useMarketSelector(store ?? EMPTY_ACTIVE_MARKETS_STORE, watched ?? "", (markets: ActiveMarkets) => (watched ? marketView(markets[watched]) : null), sameView);
  const market = view?.market ?? null;
  if (view) records.current.set(view.market, view.record);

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
      isCryptoUpDownMarket: (m) => isCryptoUpDownMarket((records.current.get(m) ?? m) as never),
    }),
    [],
  );

  return <SweepProtection enabled={enabled && !!store && !!marketId} market={market} deps={deps} />;
}
