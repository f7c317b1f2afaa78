// The market page's own parts, each driven by its props: the open markets arranged by dragging,
// the header's selectors and buttons, and the confirm dialog of closing or replacing a market.
import { useEffect, useRef, useState, type DragEvent } from "react";
import { StakeSelector } from "../ladder/stake-selector";
import type { StakeSelection } from "../ladder/stakes";
import { i18n } from "../shell/i18n";
import { eventTypeIcon } from "./event-icons";
import { moveTo, type EventMarketChoice, type OpenMarketRow } from "./market-page-model";

const tr = (key: string, text: string) => i18n.t(key, { defaultValue: text });

export type MarketView = "ladder" | "grid";
export type OrderBy = "favourite" | "number";
export type StakePlanChoice = "stake" | "liability" | "exposure";

// ---- open markets ------------------------------------------------------------------------------

const DRAG_TYPE = "application/x-qv-market-row";

export function OpenMarketsList({
  rows,
  onOpen,
  onClose,
  onArrange,
}: {
  rows: readonly OpenMarketRow[];
  onOpen: (row: OpenMarketRow) => void;
  onClose: (row: OpenMarketRow) => void;
  onArrange: (order: string[]) => void;
}) {
  const dragged = useRef<string | null>(null);
  const [over, setOver] = useState<string | null>(null);
  const ids = rows.map((r) => r.marketId);
  const drop = (e: DragEvent, target: string) => {
    e.preventDefault();
    const from = dragged.current ?? e.dataTransfer.getData(DRAG_TYPE);
    dragged.current = null;
    setOver(null);
    if (from && from !== target) onArrange(moveTo(ids, from, target));
  };
  return (
    <section data-testid="open-markets">
      <div style={{ fontWeight: 600, marginBottom: 4 }}>Open Markets</div>
      {!rows.length ? <div style={{ opacity: 0.6 }}>No active markets...</div> : null}
      {rows.map((row) => {
        const icon = eventTypeIcon({ type: "EVENT_TYPE", id: row.eventTypeId });
        return (
          <div
            key={row.marketId}
            data-testid="open-market-row"
            data-market={row.marketId}
            data-current={row.current ? "" : undefined}
            draggable
            onDragStart={(e) => {
              dragged.current = row.marketId;
              e.dataTransfer.effectAllowed = "move";
              e.dataTransfer.setData(DRAG_TYPE, row.marketId);
            }}
            onDragEnd={() => {
              dragged.current = null;
              setOver(null);
            }}
            onDragOver={(e) => {
              e.preventDefault();
              e.dataTransfer.dropEffect = "move";
              if (over !== row.marketId) setOver(row.marketId);
            }}
            onDrop={(e) => drop(e, row.marketId)}
            onClick={() => onOpen(row)}
            style={{
              display: "flex",
              alignItems: "center",
              gap: 6,
              padding: "3px 4px",
              cursor: "pointer",
              background: row.current ? "rgba(255,255,255,0.06)" : undefined,
              boxShadow: over === row.marketId ? "inset 0 2px 0 #60a5fa" : undefined,
            }}
          >
            <span data-testid="open-market-profit" data-sign={row.profitSign} style={{ width: 3, alignSelf: "stretch", background: row.profitSign > 0 ? "#22c55e" : row.profitSign < 0 ? "#ef4444" : "transparent" }} />
            {icon.src ? <img src={icon.src} alt="" width={14} height={14} /> : <span aria-hidden="true">{icon.emoji}</span>}
            <span style={{ flex: "1 1 auto", minWidth: 0 }}>
              <span style={{ display: "block", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{row.eventName}</span>
              <span style={{ display: "block", opacity: 0.7 }}>
                {row.startTime ? `${row.startTime} ` : ""}
                {row.marketName}
              </span>
            </span>
            <button
              type="button"
              aria-label="Close market"
              data-testid="open-market-close"
              className="qv-btn qv-btn--xs qv-btn--ghost"
              onClick={(e) => {
                e.stopPropagation();
                onClose(row);
              }}
            >
              ×
            </button>
          </div>
        );
      })}
    </section>
  );
}

// ---- header controls -----------------------------------------------------------------------------

export interface MarketPageControlsProps {
  view: MarketView;
  setView: (view: MarketView) => void;
  stake: StakeSelection | null;
  setStake: (stake: StakeSelection) => void;
  // The runners' common plan; null shows no plan chosen.
  plan: StakePlanChoice | null;
  setPlan: (plan: StakePlanChoice) => void;
  orderBy: OrderBy;
  setOrderBy: (orderBy: OrderBy) => void;
  choices: readonly EventMarketChoice[];
  onChoose: (choice: EventMarketChoice) => void;
  onLayout: () => void;
  // Shown only when the market's event has match statistics.
  onRadar: (() => void) | null;
}

const selectStyle = { fontSize: 12 } as const;

export function MarketPageControls(p: MarketPageControlsProps) {
  return (
    <div data-testid="market-page-controls" style={{ display: "flex", alignItems: "center", gap: 10, flexWrap: "wrap", padding: "2px 8px" }}>
      <label>
        Market View{" "}
        <select data-testid="market-view-select" style={selectStyle} value={p.view} onChange={(e) => p.setView(e.target.value === "grid" ? "grid" : "ladder")}>
          <option value="ladder">{tr("market.ladderView", "Ladder")}</option>
          <option value="grid">{tr("market.gridView", "Grid")}</option>
        </select>
      </label>
      <span style={{ display: "inline-flex", alignItems: "center", gap: 4 }}>
        Order Values <StakeSelector selectedBetStake={p.stake} setSelectedBetStake={p.setStake} />
      </span>
      <label>
        Order Type{" "}
        <select data-testid="order-type-select" style={selectStyle} value={p.plan ?? ""} onChange={(e) => e.target.value && p.setPlan(e.target.value as StakePlanChoice)}>
          {p.plan === null ? <option value="">—</option> : null}
          <option value="stake">{tr("market.betTypes.stake", "Stake")}</option>
          <option value="liability">{tr("market.betTypes.liability", "Liability")}</option>
          <option value="exposure">{tr("market.betTypes.exposure", "Exposure")}</option>
        </select>
      </label>
      <label>
        Order Ladders by{" "}
        <select data-testid="order-by-select" style={selectStyle} value={p.orderBy} onChange={(e) => p.setOrderBy(e.target.value === "favourite" ? "favourite" : "number")}>
          <option value="favourite">{tr("market.orderByOptions.favourite", "Favourite")}</option>
          <option value="number">{tr("market.orderByOptions.number", "Number")}</option>
        </select>
      </label>
      {p.choices.length ? (
        <select
          data-testid="event-market-select"
          aria-label="Other markets of this event"
          style={selectStyle}
          value=""
          onChange={(e) => {
            const choice = p.choices.find((c) => c.marketId === e.target.value);
            if (choice) p.onChoose(choice);
          }}
        >
          <option value="">Other markets…</option>
          {p.choices.map((c) => (
            <option key={c.marketId} value={c.marketId}>
              {c.name}
            </option>
          ))}
        </select>
      ) : null}
      <button type="button" data-testid="ladder-layout-button" className="qv-btn qv-btn--xs" onClick={p.onLayout}>
        Choose Ladder Layout
      </button>
      {p.onRadar ? (
        <button type="button" data-testid="radar-button" className="qv-btn qv-btn--xs" onClick={p.onRadar}>
          Radar
        </button>
      ) : null}
    </div>
  );
}

// ---- confirm dialog ------------------------------------------------------------------------------

export interface ConfirmText {
  title: string;
  text: string;
  confirm: string;
}

export const CLOSE_MARKET_CONFIRM: ConfirmText = {
  title: "Are you sure you want to close this market?",
  text: "Closing this market will close all open runner windows in this market.",
  confirm: "Close Markets",
};
export const REPLACE_MARKET_CONFIRM: ConfirmText = {
  title: "Are you sure you want to replace this market?",
  text: "Closing this market will cancel all pending bets in this market.",
  confirm: "Replace Markets",
};

export function ConfirmDialog({ what, testId, onCancel, onConfirm }: { what: ConfirmText; testId: string; onCancel: () => void; onConfirm: () => void }) {
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    cancel.current?.focus();
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") onCancel();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onCancel]);
  return (
    <div role="dialog" aria-modal="true" data-testid={testId} style={{ position: "fixed", inset: 0, zIndex: 50, display: "flex", alignItems: "center", justifyContent: "center", background: "rgba(0,0,0,0.55)" }}>
      <div style={{ padding: 14, borderRadius: 6, background: "var(--qv-s1, #1c1917)", display: "flex", flexDirection: "column", gap: 10, maxWidth: 340 }}>
        <div style={{ fontWeight: 600 }}>{what.title}</div>
        <div>{what.text}</div>
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
          <button ref={cancel} type="button" data-testid={`${testId}-cancel`} className="qv-btn qv-btn--sm" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" data-testid={`${testId}-ok`} className="qv-btn qv-btn--sm qv-btn--danger" onClick={onConfirm}>
            {what.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
