// The named actions behind the market screens' shortcuts and toolbar buttons, and the registry of
// mounted ladders that knows which one has the focus. Pure: events go out through `dispatch`.

export interface LadderFocusRegistry {
  registerLadder(id: unknown): void;
  unregisterLadder(id: unknown): void;
  setFocusedLadder(id: unknown): void;
  focusedLadder(): string | null;
  subscribe(listener: () => void): () => void;
}

const idText = (id: unknown): string => (id === null || id === undefined ? "" : String(id));

export function createLadderFocusRegistry(): LadderFocusRegistry {
  const order: string[] = [];
  let focused: string | null = null;
  const listeners = new Set<() => void>();
  const notify = () => listeners.forEach((l) => l());
  return {
    registerLadder(id) {
      const text = idText(id);
      if (!text) return;
      const at = order.indexOf(text);
      if (at >= 0) order.splice(at, 1);
      order.push(text);
      if (focused === null) {
        focused = text;
        notify();
      }
    },
    unregisterLadder(id) {
      const text = idText(id);
      if (!text) return;
      const at = order.indexOf(text);
      if (at >= 0) order.splice(at, 1);
      if (focused === text) {
        focused = order[order.length - 1] ?? null;
        notify();
      }
    },
    setFocusedLadder(id) {
      const text = idText(id);
      if (!text || text === focused) return;
      focused = text;
      notify();
    },
    focusedLadder: () => focused,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

// The item after (or before) the one with this id, wrapping; with no id the first or the last.
export function cycleById<T extends { id: unknown }>(list: readonly T[] | null | undefined, id: unknown, direction: "next" | "prev"): T | undefined {
  if (!list || list.length === 0) return undefined;
  const at = id === undefined || id === null ? -1 : list.findIndex((item) => String(item.id) === String(id));
  if (at < 0) return direction === "next" ? list[0] : list[list.length - 1];
  const step = direction === "next" ? 1 : -1;
  return list[(at + step + list.length) % list.length];
}

export const ORDER_TYPES = Object.freeze(["GTC", "FOK", "FAK"]);
export const nextOrderType = (current: unknown): string => {
  const at = ORDER_TYPES.indexOf(String(current));
  return ORDER_TYPES[at < 0 ? 0 : (at + 1) % ORDER_TYPES.length] as string;
};

const KNOWN_TICKS = [0.1, 0.01, 0.001, 0.0001];
const isRecognisedTick = (tick: unknown): boolean => KNOWN_TICKS.some((t) => Math.abs(Number(tick) - t) < 1e-12);

type Dict = Record<string, unknown>;
type Bet = Dict & { selectionId?: unknown };

export interface ShortcutInputs {
  market?: { marketId?: unknown; runners?: readonly Dict[]; status?: unknown; tickSize?: unknown } | null;
  unmatched?: { all?: readonly Bet[]; back?: readonly Bet[]; lay?: readonly Bet[] };
  definitions?: Dict | null;
  setDefinitions?: (next: Dict) => void;
  setRunnerStakePlan?: (selectionId: string, plan: string) => void;
  setMarketStakePlan?: (plan: string) => void;
  trades?: { show?: boolean; orders?: readonly Dict[] };
  placeTrades?: (orders: readonly Dict[]) => unknown;
  setDisplayedRunnerIds?: (marketId: string, ids: string[]) => void;
  settings?: { marketGlobal?: Dict } | null;
  writeSetting?: (path: string, value: unknown) => void;
  cancelBet?: (args: { bets: readonly Bet[]; marketId: unknown }) => unknown;
  focusedLadder: () => string | null;
  dispatch: (name: string, detail: Dict) => void;
}

export interface StakeItem {
  id: unknown;
  value?: unknown;
}

export function makeShortcutActions(inputs: () => ShortcutInputs) {
  let chartsOpen: boolean | null = null;
  const cancel = (list: readonly Bet[] | undefined, selectionId?: unknown) => {
    const i = inputs();
    const marketId = i.market?.marketId;
    if (!i.cancelBet || marketId === undefined || !list) return;
    const bets = selectionId === undefined || selectionId === null ? [...list] : list.filter((b) => String(b.selectionId) === String(selectionId));
    return i.cancelBet({ bets, marketId });
  };
  const stakeMode = (plan: string) => {
    const i = inputs();
    const focused = i.focusedLadder();
    if (focused) i.setRunnerStakePlan?.(focused, plan);
    else i.setMarketStakePlan?.(plan);
  };
  const cycleStake = (direction: "next" | "prev", current: StakeItem | null | undefined, apply: ((item: StakeItem) => void) | undefined, values: readonly StakeItem[] | undefined) => {
    const i = inputs();
    if (i.settings?.marketGlobal?.selectBetStakeLadder === true) {
      i.dispatch("pm:cycle-stake", { direction, selectionId: i.focusedLadder() });
      return;
    }
    const next = cycleById(values ?? [], current?.id, direction);
    if (next && apply) apply(next);
  };
  const orderRunners = (key: (r: Dict) => number) => {
    const i = inputs();
    const runners = i.market?.runners;
    if (!runners || i.market?.marketId === undefined || !i.setDisplayedRunnerIds) return;
    const ids = [...runners]
      .map((r, at) => ({ id: String(r.selectionId ?? r.id), k: key(r), at }))
      .sort((a, b) => a.k - b.k || a.at - b.at)
      .map((r) => r.id);
    i.setDisplayedRunnerIds(String(i.market.marketId), ids);
  };
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number.isFinite(Number(v)) && v !== null && v !== "" ? Number(v) : Infinity);

  return {
    cancelBackUnmatchedBets: (selectionId?: unknown) => cancel(inputs().unmatched?.back, selectionId),
    cancelBuyUnmatchedBets: (selectionId?: unknown) => cancel(inputs().unmatched?.back, selectionId),
    cancelLayUnmatchedBets: (selectionId?: unknown) => cancel(inputs().unmatched?.lay, selectionId),
    cancelSellUnmatchedBets: (selectionId?: unknown) => cancel(inputs().unmatched?.lay, selectionId),
    cancelAllPendingBets: (selectionId?: unknown) => cancel(inputs().unmatched?.all, selectionId),
    flattenFocusedMarket: () => {
      const i = inputs();
      const status = i.market?.status;
      if (!i.trades?.show || status === "SUSPENDED" || status === "CLOSED" || !i.placeTrades) return;
      return i.placeTrades(i.trades.orders ?? []);
    },
    toggleLadderTickStructure: () => {
      const i = inputs();
      if (!isRecognisedTick(i.market?.tickSize)) return;
      i.writeSetting?.("marketGlobal.force99TickLadder", !(i.settings?.marketGlobal?.force99TickLadder === true));
    },
    toggleBetPanels: () => {
      const i = inputs();
      const expanded = i.settings?.marketGlobal?.betPanelExpanded === false;
      i.writeSetting?.("marketGlobal.betPanelExpanded", expanded);
      i.dispatch("pm:set-bet-panels", { expanded });
    },
    toggleRunnerCharts: () => {
      const i = inputs();
      if (chartsOpen === null) chartsOpen = i.settings?.marketGlobal?.openRunnerChartByDefault === true;
      chartsOpen = !chartsOpen;
      i.dispatch("pm:set-runner-charts", { open: chartsOpen });
    },
    centerAllLadders: (center?: (on: boolean) => void) => center?.(true),
    orderMarketByFavourite: () => orderRunners((r) => num(r.lastPriceTraded)),
    orderMarketByNumber: () => orderRunners((r) => num(r.sortPriority)),
    changeStakeValue: (current?: StakeItem | null, apply?: (item: StakeItem) => void, values?: readonly StakeItem[]) => cycleStake("next", current, apply, values),
    previousStakeValue: (current?: StakeItem | null, apply?: (item: StakeItem) => void, values?: readonly StakeItem[]) => cycleStake("prev", current, apply, values),
    changePersistenceType: () => {
      const i = inputs();
      if (!i.setDefinitions) return;
      i.setDefinitions({ ...(i.definitions ?? {}), orderType: nextOrderType(i.definitions?.orderType) });
    },
    setStakeModeStake: () => stakeMode("stake"),
    setStakeModeLiability: () => stakeMode("liability"),
    setStakeModeExposure: () => stakeMode("exposure"),
  };
}
export type ShortcutActions = ReturnType<typeof makeShortcutActions>;

// ---- the single-ladder window's key bindings ----------------------------------------------------

export interface KeyBinding {
  action: string;
  on: boolean;
  noRepeat: boolean;
}

const BINDINGS: readonly { settings: readonly string[]; action: string; noRepeat?: boolean }[] = [
  { settings: ["centerAllLadders"], action: "centre" },
  { settings: ["cancelBuyUnmatchedBets", "cancelBackUnmatchedBets"], action: "cancelBack", noRepeat: true },
  { settings: ["cancelSellUnmatchedBets", "cancelLayUnmatchedBets"], action: "cancelLay", noRepeat: true },
  { settings: ["cancelAllPendingBets"], action: "cancelAll", noRepeat: true },
  { settings: ["changeStakeValue"], action: "nextStake" },
  { settings: ["previousStakeValue"], action: "previousStake" },
  { settings: ["setStakeModeStake"], action: "planStake" },
  { settings: ["setStakeModeLiability"], action: "planLiability" },
  { settings: ["setStakeModeExposure"], action: "planExposure" },
  { settings: ["changePersistenceType"], action: "persistence" },
  { settings: ["toggleLadderTickStructure"], action: "tickStructure" },
  { settings: ["toggleBetPanels"], action: "betPanels" },
  { settings: ["toggleRunnerCharts"], action: "runnerCharts" },
];

// The binding a pressed key matches in the shortcut settings, or none.
export function bindingForKey(shortcuts: unknown, key: unknown): KeyBinding | undefined {
  const s = (shortcuts ?? {}) as Record<string, { key?: unknown; on?: unknown } | undefined>;
  if (!s.active || typeof key !== "string" || !key) return undefined;
  const pressed = key.toLowerCase();
  for (const b of BINDINGS) {
    const name = b.settings.find((n) => s[n] !== undefined);
    const record = name ? s[name] : undefined;
    if (!record || typeof record.key !== "string" || record.key.toLowerCase() !== pressed) continue;
    return { action: b.action, on: record.on === true, noRepeat: b.noRepeat === true };
  }
  return undefined;
}

// Whether a key press is typing: inside an input, a text area or editable content.
export function isTypingTarget(target: unknown): boolean {
  const el = target as { tagName?: unknown; isContentEditable?: unknown } | null;
  if (!el) return false;
  const tag = String(el.tagName ?? "").toUpperCase();
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable === true;
}
