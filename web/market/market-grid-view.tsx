// The market window's grid view: the stake buttons with a typed stake, the grid of runners with its
// dutching and bookmaking modes, and the market's bets, newest first, with its cancel buttons.
import { useContext, useMemo } from "react";
import { toast } from "react-toastify";
import { MarketContext, MarketDataContext, MarketStaticContext } from "../live/market-provider";
import { BetRow, BetsListRow } from "../ladder/bet-rows";
import { sortOrdersNewestFirst } from "../ladder/bets-list";
import { DutchingPanel } from "../ladder/dutching-panel";
import { CustomStakeInput } from "../ladder/runner-card";
import { ServicesContext } from "../ladder/services-hub";
import { StakeSelector } from "../ladder/stake-selector";
import type { StakeSelection } from "../ladder/stakes";
import { toastInfo } from "../shell/toasts";
import { unmatchedSets } from "./market-page-model";

type Dict = Record<string, unknown>;

export const NOTHING_TO_CANCEL = { back: "no unmatched buy orders to cancel", lay: "no unmatched sell orders to cancel", all: "no unmatched bets to cancel" } as const;

export function MarketGridView({
  record,
  stake,
  setStake,
  centre,
  setCentre,
}: {
  record: Dict | undefined;
  stake: StakeSelection | null;
  setStake: (stake: StakeSelection) => void;
  centre: boolean;
  setCentre: (on: boolean) => void;
}) {
  const stat = useContext(MarketStaticContext);
  const market = useContext(MarketContext);
  const data = useContext(MarketDataContext);
  const services = useContext(ServicesContext);
  const marketId = String(record?.marketId ?? record?.id ?? "");
  const matched = useMemo(() => sortOrdersNewestFirst((data?.matchedBets as Dict[] | undefined) ?? []), [data?.matchedBets]);
  const unmatched = useMemo(() => sortOrdersNewestFirst((data?.unMatchedBets as Dict[] | undefined) ?? []), [data?.unMatchedBets]);
  const cancel = (which: "back" | "lay" | "all") => {
    const bets = unmatchedSets(unmatched)[which];
    if (!bets.length) return void toastInfo(toast, NOTHING_TO_CANCEL[which]);
    void services?.betService.cancelBet({ bets, marketId } as never);
  };
  return (
    <div data-testid="market-grid-view" style={{ display: "flex", flexDirection: "column", gap: 6, flex: "1 1 auto", minWidth: 0, minHeight: 0, overflowY: "auto", padding: 4, fontSize: 11 }}>
      <StakeSelector selectedBetStake={stake} setSelectedBetStake={setStake} leading={<CustomStakeInput selectedBetStake={stake} setSelectedBetStake={setStake} variant="compact" />} />
      <DutchingPanel
        currentMarket={record}
        marketPnL={(market?.marketPnL as Record<string, number> | null | undefined) ?? null}
        selectedBetStake={stake}
        marketDefinitions={stat?.marketDefinitions as Dict | undefined}
        resolveRunnerBetStakePlan={stat?.resolveRunnerBetStakePlan}
        shouldCenter={centre}
        setShouldCenter={setCentre}
      />
      <section data-testid="grid-matched">
        <div style={{ fontWeight: 600, marginBottom: 2 }}>Matched</div>
        {matched.length ? matched.map((b, i) => <BetsListRow key={String(b.betId ?? b.id ?? i)} bet={b} />) : <div style={{ opacity: 0.6 }}>No matched bets</div>}
      </section>
      <section data-testid="grid-unmatched">
        <div style={{ display: "flex", alignItems: "center", gap: 4, marginBottom: 2 }}>
          <span style={{ fontWeight: 600, flex: "1 1 auto" }}>Unmatched</span>
          <button type="button" className="qv-btn qv-btn--xs" data-testid="grid-cancel-back" onClick={() => cancel("back")}>
            Cancel buy
          </button>
          <button type="button" className="qv-btn qv-btn--xs" data-testid="grid-cancel-lay" onClick={() => cancel("lay")}>
            Cancel sell
          </button>
          <button type="button" className="qv-btn qv-btn--xs" data-testid="grid-cancel-all" onClick={() => cancel("all")}>
            Cancel all
          </button>
        </div>
        {unmatched.length ? unmatched.map((b, i) => <BetRow key={String(b.betId ?? b.id ?? i)} bet={b} marketData={record} showDeleteInLine />) : <div style={{ opacity: 0.6 }}>No unmatched bets</div>}
      </section>
    </div>
  );
}
