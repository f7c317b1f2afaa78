// Runs inside a dedicated Web Worker: builds the positions model the market-data worker carries
// and folds a recorded market, its books and its order messages (each twice), then reports back.
import { BOOK_CHANGE, MARKET_ID, ORDER_MESSAGES, VENUE_RECORD, makeReducer } from "../../testing/positions-fixtures";

type Any = Record<string, any>;
const scope = globalThis as unknown as { onmessage: ((e: MessageEvent) => void) | null; postMessage(value: unknown): void };

scope.onmessage = () => {
  try {
    const { reducer } = makeReducer();
    let market = reducer.create(VENUE_RECORD).updated as Any;
    market = reducer.update(market, BOOK_CHANGE).updated as Any;
    const actions: string[] = [];
    for (const message of ORDER_MESSAGES)
      for (let i = 0; i < 2; i++) {
        const result = reducer.update(market, message);
        market = result.updated as Any;
        actions.push(...result.actions.map((a) => String(a.type)));
      }
    const y = market.runners.find((r: Any) => r.id === "Y");
    scope.postMessage({
      ok: true,
      window: typeof (globalThis as Any).window,
      localStorage: typeof (globalThis as Any).localStorage,
      document: typeof (globalThis as Any).document,
      marketId: market.marketId === MARKET_ID,
      status: market.status,
      yesShares: y._userPosition.yesShares,
      matched: y.activeOrders.matched.map((o: Any) => o.orderId),
      lay: y.state["0.46"].lay,
      matchedActions: actions.filter((a) => a.startsWith("bet_")).length,
    });
  } catch (error) {
    scope.postMessage({ ok: false, error: String((error as Error)?.stack ?? error) });
  }
};
