// A binary market and its recorded user-channel and synthetic order messages, shaped as the stream
// pipeline hands them to the market reducer.
import { ticks } from "../ladder/ticks";
import { createBetProjection } from "../positions/bet-projection";
import { createMarketReducer } from "../positions/market-reducer";
import { createPnlProjection } from "../positions/pnl";
import { createRunnerLadderState } from "../positions/runner-ladder-state";

export function makeReducer() {
  const bets = createBetProjection({ ticks });
  const pnl = createPnlProjection({ ticks });
  const runners = createRunnerLadderState({ ticks, bets, pnl });
  return { reducer: createMarketReducer({ runners, pnl, ticks }), runners, pnl, bets };
}

export const MARKET_ID = "0xc0nd";
export const VENUE_RECORD = { conditionId: MARKET_ID, clobTokenIds: '["Y","N"]', outcomes: '["Nadal","Federer"]', active: true, closed: false, orderPriceMinTickSize: 0.01, orderMinSize: 5 };
export const BOOK_CHANGE = {
  marketId: MARKET_ID,
  rc: [
    { id: "Y", atb: [[0.44, 100]], atl: [[0.46, 50], [0.47, 80]], __pmFullBook: true },
    { id: "N", atb: [[0.53, 10]], atl: [[0.56, 20]], __pmFullBook: true },
  ],
};

const T = "2026-12-16T05:00:00.000Z";
const intent = { displayMarketId: MARKET_ID, displayRunnerId: "Y", displaySide: "back", displayPrice: 0.46, displayStakeValue: 4.6 };
const uo = (over: Record<string, unknown>) => ({ id: "o1", rfo: "o1", p: 0.46, s: 10, side: "B", rawSide: "BUY", _rawTokenId: "Y", status: "E", pd: Date.parse(T), sm: 0, sr: 10, sc: 0, sl: 0, sv: 0, _source: "synthetic-order", _lifecycleState: "pending-place", _displayIntent: intent, ...over });
const fill = (over: Record<string, unknown>) => ({ price: 0.46, size: 4, rawSide: "BUY", rawPrice: 0.46, orderId: "tr1", _shadowTradeId: "tr1", _source: "ws-trade", _lifecycleStatus: "matched", _rawTradeId: "tr1", tokenId: "Y", _rawTokenId: "Y", timestamp: T, takerOrderId: "o1", _displayIntent: intent, ...over });

// Each message is one market change record with one order change.
export const ORDER_MESSAGES: Record<string, unknown>[] = [
  { marketId: MARKET_ID, orc: [{ id: "Y", _displayIntent: intent, uo: [uo({})] }] },
  { marketId: MARKET_ID, orc: [{ id: "Y", _displayIntent: intent, uo: [uo({ _source: "ws-order", _lifecycleState: "live" })] }] },
  { marketId: MARKET_ID, orc: [{ id: "Y", mb: [fill({})], _ownTrd: [[0.46, 4, "tr1"]], _userPositionDelta: { tokenId: "Y", shares: 4, price: 0.46, rawSide: "BUY", tradeId: "tr1", takerOrderId: "o1", fillFee: 0 } }] },
  { marketId: MARKET_ID, orc: [{ id: "Y", _displayIntent: intent, uo: [uo({ sm: 4, sr: 6, _source: "ws-order", _lifecycleState: "live" })] }] },
  { marketId: MARKET_ID, orc: [{ id: "Y", mb: [fill({ orderId: "tr2", _shadowTradeId: "tr2", _rawTradeId: "tr2", size: 6, timestamp: "2026-12-16T05:00:02.000Z" })], _userPositionDelta: { tokenId: "Y", shares: 6, price: 0.46, rawSide: "BUY", tradeId: "tr2", takerOrderId: "o1" } }] },
  { marketId: MARKET_ID, orc: [{ id: "Y", _displayIntent: intent, uo: [uo({ sm: 10, sr: 0, status: "EC", _source: "ws-order", _lifecycleState: "live" })] }] },
  { marketId: MARKET_ID, orc: [{ id: "Y", _matchedStatusPatch: { takerOrderId: "o1", lifecycleStatus: "mined" } }] },
  { marketId: MARKET_ID, orc: [{ id: "N", _displayIntent: { ...intent, displaySide: "lay", displayPrice: 0.5 }, uo: [uo({ id: "o2", rfo: "o2", p: 0.5, s: 20, sr: 20, side: "L", rawSide: "BUY", _rawTokenId: "N", _displayIntent: { ...intent, displaySide: "lay", displayPrice: 0.5 } })] }] },
  { marketId: MARKET_ID, orc: [{ id: "N", _displayIntent: { ...intent, displaySide: "lay", displayPrice: 0.5 }, uo: [uo({ id: "o2", rfo: "o2", p: 0.5, s: 20, sr: 0, sc: 20, status: "EC", side: "L", rawSide: "BUY", _rawTokenId: "N", _lifecycleState: "pending-cancel" })] }] },
  { marketId: MARKET_ID, orc: [{ id: "Y", mb: [fill({ orderId: "tr3", _shadowTradeId: "tr3", _rawTradeId: "tr3", takerOrderId: "o3", size: 5 })], _userPositionDelta: { tokenId: "Y", shares: 5, price: 0.46, rawSide: "BUY", tradeId: "tr3", takerOrderId: "o3" } }] },
  { marketId: MARKET_ID, orc: [{ id: "Y", _matchedStatusPatch: { takerOrderId: "o3", lifecycleStatus: "failed" } }] },
];
