// Market page fixture: the open markets list arranged by dragging, the header's selectors and the
// confirm dialog, over state the fixture keeps and reports. Bundled on its own and run in a page.
import { useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import "../../shell/translations";
import { BetStakesProvider } from "../../ladder/stake-store";
import type { StakeSelection } from "../../ladder/stakes";
import { arrangedRows, type EventMarketChoice, type OpenMarketRow } from "../../market/market-page-model";
import { ConfirmDialog, MarketPageControls, OpenMarketsList, REPLACE_MARKET_CONFIRM, type MarketView, type OrderBy, type StakePlanChoice } from "../../market/market-page-parts";

const row = (marketId: string, eventName: string, eventTypeId: string): OpenMarketRow => ({ marketId, eventTypeId, eventName, marketName: "Match Odds", startTime: "19:45", profitSign: 0, pendingOrders: 0, current: marketId === "a" });
const ROWS = [row("a", "Arsenal v Chelsea", "1"), row("b", "Sinner v Alcaraz", "2"), row("c", "Lakers v Celtics", "7522"), row("d", "Will it rain?", "")];
const CHOICES: EventMarketChoice[] = [{ marketId: "m2", name: "Total Goals 2.5" }];

export const log: unknown[] = [];
let root: Root | null = null;

function Page() {
  const [order, setOrder] = useState<string[]>([]);
  const [view, setView] = useState<MarketView>("ladder");
  const [stake, setStake] = useState<StakeSelection | null>(null);
  const [plan, setPlan] = useState<StakePlanChoice | null>(null);
  const [orderBy, setOrderBy] = useState<OrderBy>("number");
  const [asking, setAsking] = useState<EventMarketChoice | null>(null);
  const note = (what: string, v: unknown) => log.push([what, v]);
  return (
    <BetStakesProvider>
      <div style={{ display: "flex", gap: 8, width: 900 }}>
        <div style={{ width: 280 }}>
          <OpenMarketsList rows={arrangedRows(ROWS, order)} onOpen={(r) => note("open", r.marketId)} onClose={(r) => note("close", r.marketId)} onArrange={(o) => (note("arrange", o), setOrder(o))} />
        </div>
        <div style={{ flex: 1 }}>
          <MarketPageControls
            view={view}
            setView={(v) => (note("view", v), setView(v))}
            stake={stake}
            setStake={(s) => (note("stake", s.value), setStake(s))}
            plan={plan}
            setPlan={(p) => (note("plan", p), setPlan(p))}
            orderBy={orderBy}
            setOrderBy={(o) => (note("orderBy", o), setOrderBy(o))}
            choices={CHOICES}
            onChoose={setAsking}
            onLayout={() => note("layout", true)}
            onRadar={() => note("radar", true)}
          />
        </div>
      </div>
      {asking ? <ConfirmDialog what={REPLACE_MARKET_CONFIRM} testId="replace-market-confirm" onCancel={() => (note("replace", null), setAsking(null))} onConfirm={() => (note("replace", asking.marketId), setAsking(null))} /> : null}
    </BetStakesProvider>
  );
}

export function mount(): void {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  flushSync(() => root!.render(<Page />));
}

export function unmount(): void {
  root?.unmount();
  root = null;
}
