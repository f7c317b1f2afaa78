// Joins the window's live pipeline to the pieces that serve it: the market hand-off an undocked
// window seeds from, the trade-ledger persistence and the merge heal that run beside the pipeline,
// and the page-side market socket's delivery into the window's own pipeline. Imported once by the
// window's provider stack.
import { currentMarketIdOfLabel } from "./window-context";
import { ledger } from "../positions/ledger";
import { currentWallet } from "../positions/context";
import { rememberMarketFeeSchedule } from "../positions/fees";
import { WINDOW_LABEL } from "../shell/window-identity";
import { createLedgerPersistence, healActiveMarkets, tradeLedgerBackend } from "./ledger-persistence";
import { registerLiveWindowJob } from "./live-window-jobs";
import { publishLocalStreamPayload } from "./local-stream";
import { setMarketHandoff } from "./market-handoff-port";
import { reportMarketOpenPhases, runOwedReads, takePendingMarket, waitForHandoff, type HandoffEntry, type OwedReadsService } from "./market-handoff";
import { connectPageMarketSockets } from "./page-market-socket";
import { markMarketFrameSeen } from "./page-signals";

export const MERGE_HEAL_DELAY_MS = 12_000;

const taken = new Map<string, HandoffEntry>();

// A handed-over market was read by the opener, not here: its fee schedule (the record's own and
// its venue markets') is noted as a read here would have, so this window prices its fills alike.
function noteHandedFees(market: Record<string, unknown>): void {
  const sources = Array.isArray(market.sourceMarkets) ? market.sourceMarkets : [];
  for (const m of [market, ...sources]) {
    if (m && typeof m === "object" && typeof (m as { conditionId?: unknown }).conditionId === "string")
      rememberMarketFeeSchedule((m as { conditionId: string }).conditionId, m as Record<string, unknown>);
  }
}

export function installLiveWindowWiring(label: string = WINDOW_LABEL): () => void {
  const windowMarketId = currentMarketIdOfLabel(label);
  setMarketHandoff({
    waitForHandoff: () => new Promise<void>((resolve) => (windowMarketId ? void waitForHandoff(windowMarketId, resolve) : resolve())),
    takeEntry(marketId) {
      const entry = takePendingMarket(marketId);
      if (!entry) return null;
      taken.set(marketId, entry);
      noteHandedFees(entry.market);
      return entry.market;
    },
    runOwedReads({ market, owed, marketService, queueMarketUpdates, requestFreshBooks }) {
      void runOwedReads({
        owed,
        market,
        service: marketService as OwedReadsService | null,
        freshBook: requestFreshBooks,
        queueUpdate: (item) => queueMarketUpdates([item]),
      });
    },
    reportOpenPhases({ marketId }) {
      const entry = taken.get(marketId) ?? [...taken.values()].at(-1);
      if (!entry) return;
      const owed = Array.isArray(entry.market._pendingOpenReads) ? entry.market._pendingOpenReads.length : 0;
      reportMarketOpenPhases({ openedAt: entry.openedAt, readsMs: entry.readsMs, owed });
      taken.clear();
    },
  });

  connectPageMarketSockets(publishLocalStreamPayload, () => markMarketFrameSeen());

  const stops = [
    registerLiveWindowJob("trade-ledger-persistence", () => {
      const backend = tradeLedgerBackend();
      if (!backend) return;
      const persistence = createLedgerPersistence({ ledger, backend });
      void persistence.start();
      return () => {
        void persistence.flush().finally(() => persistence.stop());
      };
    }),
    registerLiveWindowJob("merge-heal", (ctx) => {
      const timer = setTimeout(() => {
        try {
          healActiveMarkets(ctx.markets(), currentWallet());
        } catch (e) {
          console.error("merge heal failed:", e);
        }
      }, MERGE_HEAL_DELAY_MS);
      return () => clearTimeout(timer);
    }),
  ];
  return () => {
    for (const stop of stops) stop();
    setMarketHandoff(null);
  };
}
