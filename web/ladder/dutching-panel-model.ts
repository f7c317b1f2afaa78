// The dutching and bookmaking panel's state as plain data: the mode, the runners picked with their
// typed prices, and the entries the stake is spread into. The panel component renders it.

import { decimalOddsOfText, panelOrders, stakeEntries, type OddsFieldType, type PanelOrder, type StakeEntry, type StakingMode } from "./dutching";
import { centredText, fillText, type GridRunnerPrices } from "./market-grid";

export interface PanelRunner extends GridRunnerPrices {
  selectionId: string;
}

export interface PanelState {
  mode: StakingMode | null;
  selected: Record<string, boolean>;
  prices: Record<string, string>;
  stake: number;
}

export const initialPanelState = (stake: number): PanelState => ({ mode: null, selected: {}, prices: {}, stake });

// The mode buttons: "Grid" clears the mode, the others toggle theirs.
export function chooseMode(state: PanelState, mode: StakingMode | null): PanelState {
  return { ...state, mode: mode === null || state.mode === mode ? null : mode };
}

export function selectRunner(state: PanelState, runner: PanelRunner, on: boolean, type: OddsFieldType): PanelState {
  if (!state.mode) return state;
  const id = runner.selectionId;
  return {
    ...state,
    selected: { ...state.selected, [id]: on },
    prices: { ...state.prices, [id]: on ? fillText(runner, state.mode, type) : "" },
  };
}

export function selectAll(state: PanelState, runners: readonly PanelRunner[], on: boolean, type: OddsFieldType): PanelState {
  return runners.reduce((s, r) => selectRunner(s, r, on, type), state);
}

export const typePrice = (state: PanelState, selectionId: string, text: string): PanelState => ({ ...state, prices: { ...state.prices, [selectionId]: text } });

// Centring: every picked runner takes the book's edge price when there is one.
export function centrePrices(state: PanelState, runners: readonly PanelRunner[], type: OddsFieldType): PanelState {
  if (!state.mode) return state;
  const prices = { ...state.prices };
  for (const r of runners) if (state.selected[r.selectionId]) prices[r.selectionId] = centredText(r, state.mode, type, prices[r.selectionId] ?? "");
  return { ...state, prices };
}

// The entries of the picked runners with a price, in runner order.
export function panelEntries(state: PanelState, runners: readonly PanelRunner[], type: OddsFieldType): (StakeEntry & { text: string })[] {
  if (!state.mode) return [];
  const priced = runners
    .filter((r) => state.selected[r.selectionId] && (state.prices[r.selectionId] ?? "") !== "")
    .map((r) => ({ selectionId: r.selectionId, text: state.prices[r.selectionId]!, odds: decimalOddsOfText(state.prices[r.selectionId], type) ?? Number.NaN }));
  const entries = new Map(stakeEntries(state.mode, state.stake, priced).map((e) => [e.selectionId, e]));
  // a picked runner whose text is no price stays in with no stake, so placing refuses
  return priced.map((p) => ({ ...(entries.get(p.selectionId) ?? emptyEntry(state.mode!, p.selectionId, p.odds)), text: p.text }));
}

function emptyEntry(mode: StakingMode, selectionId: string, odds: number): StakeEntry {
  const side = mode === "dutching" ? "back" : "lay";
  return { selectionId, odds, share: 0, amount: 0, stake: 0, pnl: 0, whatIf: { side, odd: odds, size: 0, betType: "stake", currentRunnerId: selectionId, betCommission: 0 } };
}

// Place: the orders to send and the cleared state, or the error to show.
export function placePanel(
  state: PanelState,
  runners: readonly PanelRunner[],
  market: { marketId: string; status?: unknown; tickSize?: unknown },
  options: { fieldType: OddsFieldType; plantSeveralHedges?: boolean },
): { error?: string; orders: PanelOrder[]; state: PanelState } {
  if (!state.mode) return { orders: [], state };
  const entries = panelEntries(state, runners, options.fieldType);
  const picked = runners.filter((r) => state.selected[r.selectionId]);
  // a picked runner without a price is an entry without one
  const all = picked.map((r) => entries.find((e) => e.selectionId === r.selectionId) ?? { selectionId: r.selectionId, text: "", stake: 0 });
  const out = panelOrders(state.mode, all, market, options);
  // a refusal keeps the picks and prices, so the user can mend the one that is missing
  if ("error" in out) return { error: out.error, orders: [], state };
  return { orders: out.orders, state: { ...state, selected: {}, prices: {} } };
}
