// The market window's bets side panel: the market's unmatched and matched bets in two sections
// that fold and can be taken away (and brought back), under the bets-list options the user keeps
// across windows: only bets of runners not yet hedged, grouped by runner, without merges and
// redeems, and the columns the rows show.
import { useMemo, useState } from "react";
import { BetRow, BetsListRow } from "../ladder/bet-rows";
import {
  BETS_LIST_COLUMNS,
  betsByRunner,
  filterBetsList,
  openRunnerIds,
  orderRowKey,
  readBetsListOptions,
  sortOrdersNewestFirst,
  toggleBetsListColumn,
  writeBetsListOptions,
  type BetsListColumn,
  type BetsListOptions,
  type TextStorage,
} from "../ladder/bets-list";
import { i18n } from "../shell/i18n";
import { BETS_PANEL_PX } from "./market-window-model";

type Dict = Record<string, unknown>;
type SectionId = "unmatched" | "matched";

const tr = (key: string, text: string) => i18n.t(key, { defaultValue: text });

const SECTIONS: ReadonlyArray<{ id: SectionId; title: string; empty: string }> = [
  { id: "unmatched", title: "Unmatched", empty: "No unmatched bets" },
  { id: "matched", title: "Matched", empty: "No matched bets" },
];

const COLUMN_TEXTS: Record<BetsListColumn, string> = { time: "Time", runner: "Runner", side: "Side", stake: "Stake", odds: "Odds" };

function storage(): TextStorage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

const runnerIdOf = (r: Dict) => String(r.selectionId ?? r.id ?? "");

// Bets without a runner name take the name of their runner in the market.
function named(bets: readonly Dict[], runners: readonly Dict[]): Dict[] {
  const names = new Map(runners.map((r) => [runnerIdOf(r), String(r.runnerName ?? r.name ?? "")]));
  return bets.map((b) => (typeof b.runnerName === "string" && b.runnerName ? b : { ...b, runnerName: names.get(String(b.selectionId ?? "")) || undefined }));
}

export interface BetsSidePanelProps {
  matched: readonly Dict[];
  unmatched: readonly Dict[];
  runners: readonly Dict[];
  market?: Dict | null;
}

export function BetsSidePanel({ matched, unmatched, runners, market }: BetsSidePanelProps) {
  const [options, setOptionsState] = useState<BetsListOptions>(() => readBetsListOptions(storage()));
  const [collapsed, setCollapsed] = useState<ReadonlySet<SectionId>>(new Set());
  const [removed, setRemoved] = useState<readonly SectionId[]>([]);
  const [showOptions, setShowOptions] = useState(false);
  const [columnNote, setColumnNote] = useState(false);

  const setOptions = (next: BetsListOptions) => {
    setOptionsState(next);
    writeBetsListOptions(storage(), next);
  };
  const toggleColumn = (column: BetsListColumn) => {
    const columns = toggleBetsListColumn(options.columns, column);
    const kept = columns.length === options.columns.length && columns.every((c, i) => c === options.columns[i]);
    setColumnNote(kept);
    if (!kept) setOptions({ ...options, columns });
  };
  const fold = (id: SectionId) =>
    setCollapsed((s) => {
      const next = new Set(s);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const open = useMemo(() => openRunnerIds(runners), [runners]);
  const lists = useMemo(() => {
    const shown = (bets: readonly Dict[]) => sortOrdersNewestFirst(filterBetsList(named(bets, runners), { notHedged: options.notHedged, hideMerges: options.hideMerges, openRunnerIds: open }));
    return { unmatched: shown(unmatched), matched: shown(matched) };
  }, [unmatched, matched, runners, open, options.notHedged, options.hideMerges]);
  const raw = { unmatched, matched };

  const columns = options.columns;
  const row = (id: SectionId, bet: Dict, index: number) =>
    id === "matched" ? (
      <BetsListRow key={orderRowKey(bet, { prefix: "matched", index })} bet={bet} columns={columns} />
    ) : (
      <BetRow
        key={orderRowKey(bet, { prefix: "unmatched", index })}
        bet={bet}
        marketData={market ?? null}
        hideRunnerName={!columns.includes("runner")}
        hideSide={!columns.includes("side")}
        showDate={columns.includes("time")}
        showDeleteInLine
      />
    );

  const body = (id: SectionId, empty: string) => {
    const bets = lists[id];
    if (!raw[id].length) return <div data-testid="side-panel-empty" style={{ opacity: 0.6 }}>{empty}</div>;
    if (!bets.length) return <div data-testid="side-panel-empty" style={{ opacity: 0.6 }}>{tr("market.betsList.noneMatch", "No bets match these options")}</div>;
    if (!options.groupByRunner) return bets.map((b, i) => row(id, b, i));
    return betsByRunner(bets, runners).map((g) => (
      <div key={`g:${g.selectionId}`} data-testid="side-panel-group" style={{ display: "flex", flexDirection: "column", gap: 1 }}>
        <div style={{ fontSize: 10, opacity: 0.75 }}>{g.runnerName || tr("market.betsList.otherRunner", "Other")}</div>
        {g.bets.map((b, i) => row(id, b, i))}
      </div>
    ));
  };

  const check = (label: string, on: boolean, set: (on: boolean) => void, testId: string) => (
    <label style={{ display: "flex", alignItems: "center", gap: 4 }}>
      <input type="checkbox" data-testid={testId} checked={on} onChange={(e) => set(e.currentTarget.checked)} />
      {label}
    </label>
  );

  return (
    <div
      data-testid="bets-side-panel"
      style={{ width: BETS_PANEL_PX, flex: `0 0 ${BETS_PANEL_PX}px`, boxSizing: "border-box", padding: 6, display: "flex", flexDirection: "column", gap: 8, fontSize: 11, overflowY: "auto", background: "var(--qv-s1, #1c1917)" }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 6, flexWrap: "wrap" }}>
        <button type="button" className="qv-btn qv-btn--xs" data-testid="side-panel-options" aria-expanded={showOptions} onClick={() => setShowOptions(!showOptions)}>
          Options
        </button>
        {removed.length ? (
          <span data-testid="side-panel-add-back" style={{ display: "inline-flex", alignItems: "center", gap: 4 }}>
            Add back:
            {removed.map((id) => (
              <button key={id} type="button" className="qv-btn qv-btn--xs" data-testid={`side-panel-restore-${id}`} onClick={() => setRemoved((r) => r.filter((x) => x !== id))}>
                {SECTIONS.find((s) => s.id === id)!.title}
              </button>
            ))}
          </span>
        ) : null}
      </div>
      {showOptions ? (
        <div data-testid="side-panel-options-box" style={{ display: "flex", flexDirection: "column", gap: 3, padding: 4, borderRadius: 3, background: "rgba(0,0,0,0.25)" }}>
          {check(tr("market.betsList.notHedged", "Not yet hedged"), options.notHedged, (on) => setOptions({ ...options, notHedged: on }), "option-not-hedged")}
          {check(tr("market.betsList.groupByRunner", "Group by runner"), options.groupByRunner, (on) => setOptions({ ...options, groupByRunner: on }), "option-group")}
          {check(tr("market.betsList.hideMerges", "Hide merges and redeems"), options.hideMerges, (on) => setOptions({ ...options, hideMerges: on }), "option-hide-merges")}
          <div style={{ display: "flex", alignItems: "center", gap: 6, flexWrap: "wrap" }}>
            <span>{tr("market.betsList.columns", "Columns")}</span>
            {BETS_LIST_COLUMNS.map((c) => check(tr(`market.betsList.column.${c}`, COLUMN_TEXTS[c]), columns.includes(c), () => toggleColumn(c), `column-${c}`))}
          </div>
          {columnNote ? (
            <div data-testid="side-panel-column-note" role="status" style={{ color: "#f59e0b" }}>
              {tr("market.betsList.lastColumn", "At least one column stays on.")}
            </div>
          ) : null}
        </div>
      ) : null}
      {SECTIONS.filter((s) => !removed.includes(s.id)).map(({ id, title, empty }) => {
        const folded = collapsed.has(id);
        return (
          <section key={id} data-testid={`side-panel-${id}`} data-collapsed={folded ? "" : undefined} style={{ display: "flex", flexDirection: "column", gap: 2 }}>
            <div style={{ display: "flex", alignItems: "center", gap: 4 }}>
              <span style={{ fontSize: 10, textTransform: "uppercase", opacity: 0.6, flex: "1 1 auto" }}>
                {title} {raw[id].length ? `(${lists[id].length})` : ""}
              </span>
              <button type="button" className="qv-btn qv-btn--xs" data-testid={`side-panel-fold-${id}`} aria-expanded={!folded} onClick={() => fold(id)}>
                {folded ? "Expand" : "Collapse"}
              </button>
              <button type="button" className="qv-btn qv-btn--xs" data-testid={`side-panel-remove-${id}`} onClick={() => setRemoved((r) => [...r, id])}>
                Hide section
              </button>
            </div>
            {folded ? null : body(id, empty)}
          </section>
        );
      })}
    </div>
  );
}
