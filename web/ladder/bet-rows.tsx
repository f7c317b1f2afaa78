// The rows of a market window's bet lists: the compact bets-list row and the order row with its
// cancel button, the self-refreshing age label, and the window's scroll-to-price request that a
// click on a row records.
import { createContext, memo, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createBetProjection } from "../positions/bet-projection";
import { i18n } from "../shell/i18n";
import { useUserSettings } from "../shell/user-settings";
import { AGE_REFRESH_MS, decimalOddsText, isCloseOrder, isSettlingFill, placedClock, placedMs, relativeAge, sameOrderState, type BetsListColumn } from "./bets-list";
import { classColour, pillColour, pillInk, resolveLadderPalette } from "./painter";
import { matchedDisplayPrice } from "./runner-card-model";
import { useServices } from "./services-hub";
import { resolvePriceDisplayType, subCentDisplayTick, ticks } from "./ticks";

type Dict = Record<string, unknown>;
const bets = createBetProjection({ ticks });
const tr = (key: string, text: string) => i18n.t(key, { defaultValue: text });

// ---- scroll-to-price request ------------------------------------------------------------------------

export interface ScrollToOdd {
  selectionId: string;
  odd: number;
}
export interface ScrollToLadderValue {
  scrollToOdd: ScrollToOdd | null;
  setScrollToOdd: (request: ScrollToOdd | null) => void;
}

const ScrollToLadderContext = createContext<ScrollToLadderValue | null>(null);
const NO_SCROLL: ScrollToLadderValue = Object.freeze({ scrollToOdd: null, setScrollToOdd: () => {} });

export function ScrollToLadderProvider({ children }: { children?: ReactNode }) {
  const [scrollToOdd, setScrollToOdd] = useState<ScrollToOdd | null>(null);
  const value = useMemo(() => ({ scrollToOdd, setScrollToOdd }), [scrollToOdd]);
  return <ScrollToLadderContext.Provider value={value}>{children}</ScrollToLadderContext.Provider>;
}

export function useScrollToLadder(): ScrollToLadderValue {
  const value = useContext(ScrollToLadderContext);
  if (!value) throw new Error("useScrollToLadder must be used within a ScrollToLadderProvider");
  return value;
}

// For rows that may be drawn outside a market window: the request then does nothing.
export function useOptionalScrollToLadder(): ScrollToLadderValue {
  return useContext(ScrollToLadderContext) ?? NO_SCROLL;
}

// ---- age ----------------------------------------------------------------------------------------------

export function AgeLabel({ date, removeAgo = false }: { date: unknown; removeAgo?: boolean }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const h = setInterval(() => setNow(Date.now()), AGE_REFRESH_MS);
    return () => clearInterval(h);
  }, []);
  return <span className="pm-age">{relativeAge(date, removeAgo, now)}</span>;
}

// ---- shared -------------------------------------------------------------------------------------------

const SIDE_STRONG = { back: "#2563eb", lay: "#dc2626", sell: "#ca8a04" } as const;
const SELL_INK = "#1c1917";
type RowSide = keyof typeof SIDE_STRONG;

function rowSide(bet: Dict): RowSide {
  if (isCloseOrder(bet)) return "sell";
  const s = String(bet.side ?? "").toLowerCase();
  return s === "lay" || s === "l" ? "lay" : "back";
}

const sideText = (side: RowSide) => (side === "sell" ? tr("market.betsList.sell", "Sell") : side === "lay" ? tr("shared.lay", "Lay") : tr("shared.back", "Back"));
const avgPriceOf = (bet: Dict) => {
  const v = Number(bet.averagePriceMatched ?? bet.avgPriceMatched);
  return v > 0 ? v : undefined;
};

function useCurrency(): (v: number) => string {
  const { locationService } = useServices();
  return (v) => locationService.formatCurrency(v);
}

// ---- bets-list row ------------------------------------------------------------------------------------

export interface BetsListRowProps {
  bet: Dict;
  filterSide?: string | null;
  columns?: readonly BetsListColumn[] | null;
}

function BetsListRowView({ bet, columns }: BetsListRowProps) {
  const money = useCurrency();
  const side = rowSide(bet);
  const bsp = Number(bet.bspLiability) > 0;
  const matchedSize = Number(bet.sizeMatched) > 0;
  const amount = bsp && !matchedSize ? Number(bet.bspLiability) : bets.getDisplayAmount(bet, "matched");
  const avg = avgPriceOf(bet);
  const price = decimalOddsText(matchedDisplayPrice(bet));
  const firstSeen = useRef(Date.now());
  const [now, setNow] = useState(() => Date.now());
  const settling = isSettlingFill(bet, now, firstSeen.current);
  useEffect(() => {
    if (!settling) return;
    const h = setTimeout(() => setNow(Date.now()), AGE_REFRESH_MS);
    return () => clearTimeout(h);
  }, [settling, now]);
  const colour = SIDE_STRONG[side];
  const ink = side === "sell" ? SELL_INK : "#fff";
  const badges = bsp && (
    <>
      <span className="pm-badge">{matchedSize ? tr("shared.matched", "Matched") : tr("market.betsList.pending", "Pending")}</span>
      <span className="pm-badge">BSP</span>
    </>
  );
  const amountText = <span className="pm-bet-amount">{money(amount)}</span>;
  const gutter = (
    <span className="pm-bet-gutter" style={{ width: 10, flex: "0 0 auto" }}>
      {settling && (
        <span className="pm-settling" title={tr("runner.fillSettling", "Polymarket matched this fill and is settling it on chain")} aria-label={tr("runner.fillSettling", "Polymarket matched this fill and is settling it on chain")}>
          ⋯
        </span>
      )}
    </span>
  );
  const style = { display: "flex", alignItems: "center", gap: 4, background: colour, color: ink, padding: "1px 4px", fontSize: 12 } as const;
  if (!columns?.length) {
    return (
      <div className="pm-bets-list-row" data-side={side} style={style}>
        {gutter}
        <span className="pm-bet-runner" style={{ flex: "1 1 auto", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
          {String(bet.runnerName ?? "")}
        </span>
        {badges}
        {amountText}
        <span className="pm-bet-odds">{price}</span>
      </div>
    );
  }
  const has = (c: BetsListColumn) => columns.includes(c);
  return (
    <div className="pm-bets-list-row" data-side={side} style={style}>
      {gutter}
      {has("time") && <span className="pm-bet-time">{placedClock(bet.placedDate ?? bet._placedDate)}</span>}
      {has("runner") && (
        <span className="pm-bet-runner" style={{ flex: "1 1 auto", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
          {String(bet.runnerName ?? "")}
        </span>
      )}
      {has("side") && <span className="pm-bet-side">{sideText(side)}</span>}
      {badges}
      {has("stake") && amountText}
      {has("stake") && has("odds") && avg !== undefined && <span className="pm-bet-dot">·</span>}
      {has("odds") && avg !== undefined && <span className="pm-bet-odds">{price}</span>}
    </div>
  );
}

export const BetsListRow = memo(BetsListRowView, (a, b) => a.filterSide === b.filterSide && a.columns === b.columns && sameOrderState(a.bet, b.bet));

// ---- order row ------------------------------------------------------------------------------------------

// An order's price as the order pills show it: whole cents clamped into the book for cents and
// percentage displays, finer prices with at most four figures at their own tick, else the display
// type's text, else decimal odds.
export function orderPriceText(order: Dict, price: unknown, displayType: string): string {
  const p = Number(price);
  if (!Number.isFinite(p) || p <= 0) return "";
  const tick = subCentDisplayTick(order, p);
  if (tick === undefined && (displayType === "cents" || displayType === "percentage") && p < 1) {
    const clamped = Math.min(0.99, Math.max(0.01, p));
    return String(ticks.displayOddsWithType(clamped, displayType, 0.01) ?? "");
  }
  const text = tick !== undefined ? ticks.displayOddsWithType(p, displayType, tick, { maxSigFigs: true }) : ticks.displayOddsWithType(p, displayType);
  return text === undefined || text === null || text === "" ? decimalOddsText(p) : String(text);
}

export interface BetRowProps {
  bet: Dict;
  marketData?: Dict | null;
  hideRunnerName?: boolean;
  showDeleteInLine?: boolean;
  hideSide?: boolean;
  showDate?: boolean;
  hideBottom?: boolean;
}

function BetRowView({ bet, marketData, hideRunnerName, showDeleteInLine, hideSide, showDate, hideBottom }: BetRowProps) {
  const { settings } = useUserSettings();
  const { betService } = useServices();
  const money = useCurrency();
  const scroll = useOptionalScrollToLadder();
  const [hover, setHover] = useState(false);
  const mg = (settings.marketGlobal ?? {}) as Dict;
  const rule = mg.showExchangeStakeOnOrders === true ? "stake" : "cost";
  const amount = bets.getDisplayAmount(bet, "remaining", rule);
  const side = rowSide(bet);
  const palette = resolveLadderPalette(settings as never);
  const background = side === "sell" ? SIDE_STRONG.sell : classColour(pillColour(palette, { side })) ?? SIDE_STRONG[side];
  const ink = side === "sell" ? SELL_INK : classColour(pillInk(palette)) ?? "#fff";
  const price = Number(bet.price);
  const priceText = orderPriceText(bet, price, resolvePriceDisplayType(settings as never));
  const marketId = String(marketData?.marketId ?? marketData?.id ?? bet.marketId ?? "");
  const cancel = () => void betService.cancelBet({ bets: [bet], marketId });
  const placed = placedMs(bet.placedDate ?? bet._placedDate);
  const cancelButton = (
    <button
      type="button"
      className="pm-bet-cancel"
      title={tr("runner.cancelOrder", "Cancel order")}
      aria-label={tr("runner.cancelOrder", "Cancel order")}
      onClick={(e) => {
        e.stopPropagation();
        cancel();
      }}
    >
      ×
    </button>
  );
  return (
    <div
      className="pm-bet-row"
      data-bet-id={String(bet.betId ?? bet.orderId ?? bet.id ?? "")}
      data-bet-src={bet._source === undefined ? undefined : String(bet._source)}
      data-bet-life={String(bet._lifecycleStatus ?? bet._lifecycleState ?? "") || undefined}
      data-side={side}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onClick={() => Number.isFinite(price) && scroll.setScrollToOdd({ selectionId: String(bet.selectionId ?? ""), odd: price })}
      style={{ background, color: ink, fontSize: 12, padding: "1px 4px", cursor: "pointer" }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 4 }}>
        {showDate && <AgeLabel date={bet.placedDate ?? bet._placedDate} removeAgo />}
        {!hideRunnerName && (
          <span className="pm-bet-runner" style={{ flex: "1 1 auto", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
            {String(bet.runnerName ?? "")}
          </span>
        )}
        {!hideSide && <span className="pm-bet-side">{sideText(side)}</span>}
        <span className="pm-bet-amount">{money(amount)}</span>
        <span className="pm-bet-dot">·</span>
        <span className="pm-bet-price">{priceText}</span>
        {showDeleteInLine && cancelButton}
      </div>
      {!hideBottom && hover && (
        <div className="pm-bet-bottom" title={`Placed Date: ${placed === null ? "" : new Date(placed).toLocaleString()}`} style={{ display: "flex", justifyContent: "space-between", fontSize: 10 }}>
          <span>{placed === null ? "" : new Date(placed).toLocaleTimeString()}</span>
          {!showDeleteInLine && cancelButton}
        </div>
      )}
    </div>
  );
}

const sameRowMarket = (a?: Dict | null, b?: Dict | null) => String(a?.marketId ?? a?.id ?? "") === String(b?.marketId ?? b?.id ?? "");

export const BetRow = memo(
  BetRowView,
  (a, b) =>
    a.hideRunnerName === b.hideRunnerName &&
    a.showDeleteInLine === b.showDeleteInLine &&
    a.hideSide === b.hideSide &&
    a.showDate === b.showDate &&
    a.hideBottom === b.hideBottom &&
    sameRowMarket(a.marketData, b.marketData) &&
    sameOrderState(a.bet, b.bet),
);
