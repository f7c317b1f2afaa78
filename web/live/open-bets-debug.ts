// A page-global debug aid, `__pmMirrorDivergence()`: the fills of the active markets that show on
// two or more runners at once. A copy whose display intent can be found should sit on one runner
// only; a copy without one is the expected mirror of a complementary token.
import { isPlainObject, type Rec } from "./frames";
import { livePositions } from "./positions-port";

export interface DivergenceRow {
  marketId: string;
  kind: "matched" | "unmatched";
  fillId: string;
  runnerCount: number;
  classification: string;
  intentRunner: unknown;
  copies: Array<{ runnerId: unknown; side: unknown; price: unknown; size: unknown }>;
}

const SPURIOUS = "SPURIOUS — intent recoverable, should be single-runner";
const MIRROR = "mirror-fallback — intent missing (expected)";

export function mirrorDivergence(markets: Record<string, Rec>): DivergenceRow[] {
  const rows: DivergenceRow[] = [];
  for (const [marketId, market] of Object.entries(markets)) {
    if (!isPlainObject(market) || !Array.isArray(market.runners)) continue;
    for (const kind of ["matched", "unmatched"] as const) {
      const byId = new Map<string, Array<{ runner: Rec; bet: Rec }>>();
      for (const runner of market.runners.filter(isPlainObject)) {
        const orders = isPlainObject(runner.activeOrders) ? runner.activeOrders[kind] : null;
        for (const bet of (Array.isArray(orders) ? orders : []).filter(isPlainObject)) {
          const id = String(bet.betId ?? bet.orderId ?? bet.id ?? "");
          if (!id) continue;
          const list = byId.get(id) ?? [];
          if (!list.some((c) => c.runner === runner)) list.push({ runner, bet });
          byId.set(id, list);
        }
      }
      for (const [fillId, copies] of byId) {
        if (copies.length < 2) continue;
        const first = copies[0]!.bet;
        const intent = livePositions().lookupDisplayIntent(first.takerOrderId ?? first.taker_order_id ?? fillId) ?? livePositions().lookupDisplayIntent(fillId);
        rows.push({
          marketId, kind, fillId, runnerCount: copies.length,
          classification: intent ? SPURIOUS : MIRROR,
          intentRunner: intent?.selectionId ?? intent?.displayRunnerId ?? null,
          copies: copies.map(({ runner, bet }) => ({ runnerId: runner.selectionId ?? runner.id, side: bet.side, price: bet.price, size: bet.size })),
        });
      }
    }
  }
  const spurious = rows.filter((r) => r.classification === SPURIOUS);
  if (spurious.length) console.warn("[pmMirrorDivergence] SPURIOUS duplicate pills:", spurious);
  return rows;
}

// Defined once per page.
export function installMirrorDivergence(page: Rec = globalThis as Rec): void {
  if (typeof page.__pmMirrorDivergence === "function") return;
  page.__pmMirrorDivergence = () => {
    const ref = page.__activeMarketsRef as { current?: unknown } | undefined;
    return mirrorDivergence(isPlainObject(ref?.current) ? (ref.current as Record<string, Rec>) : {});
  };
}
