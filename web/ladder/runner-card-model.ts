// The runner card's model: the stake maths that turn a typed amount into what an order costs and
// wins, the card's sizes, the market's what-if P&L store, the window's selected runner and the
// venue connection warm-up. No React and no `window` here.

export type StakePlan = "stake" | "profit" | "liability" | "exposure";
export type DisplaySide = "back" | "lay";

export const STAKE_PLAN_BADGES: Readonly<Record<StakePlan, { colour: string; short: string; letter: string }>> = Object.freeze({
  stake: { colour: "bg-blue-500", short: "Stk", letter: "S" },
  profit: { colour: "bg-green-600", short: "Prof", letter: "P" },
  liability: { colour: "bg-red-500", short: "Liab", letter: "L" },
  exposure: { colour: "bg-amber-500", short: "Exp", letter: "E" },
});

export interface StakeAmounts {
  cost: number;
  win: number;
  side: DisplaySide;
  plan: StakePlan;
  p: number;
}

const planOf = (betType: unknown): StakePlan => (betType === "profit" || betType === "liability" || betType === "exposure" ? betType : "stake");

// What an order of a typed amount costs and wins, given the side's net odds r.
export function stakePlanAmounts({ side, odd, size, betType }: { side: unknown; odd: unknown; size: unknown; betType?: unknown }): StakeAmounts | undefined {
  const p = Number(odd);
  const s = Number(size);
  if (side !== "back" && side !== "lay") return undefined;
  if (!(p > 0 && p < 1) || !(s > 0) || !Number.isFinite(s)) return undefined;
  const r = side === "back" ? (1 - p) / p : p / (1 - p);
  const plan = planOf(betType);
  const asWin = plan === "profit" || (plan === "exposure" && side === "back") || (plan === "stake" && side === "lay");
  return asWin ? { cost: s / r, win: s, side, plan, p } : { cost: s, win: s * r, side, plan, p };
}

export function rawStakeFor({ side, odd, size, betType, cashoutMode }: { side: unknown; odd: unknown; size: unknown; betType?: unknown; cashoutMode?: unknown }): number | undefined {
  if (cashoutMode === "legacy") {
    const p = Number(odd);
    const s = Number(size);
    return p > 0 && p < 1 && s > 0 ? s : undefined;
  }
  const win = stakePlanAmounts({ side, odd, size, betType })?.win;
  return win !== undefined && win > 0 ? win : undefined;
}

const clampRound = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Math.round(v)));

export function betPanelHeight(setting: unknown, isMainWindow: boolean): number {
  const n = typeof setting === "number" && Number.isFinite(setting) ? setting : isMainWindow ? 125 : 150;
  return clampRound(n, 80, 420);
}

export function orderFontPx(setting: unknown): number {
  const n = typeof setting === "number" ? setting : Number(setting);
  return Number.isFinite(n) && setting !== "" && setting !== null ? clampRound(n, 9, 20) : 14;
}

export const chartHeight = (isMainWindow: boolean): number => (isMainWindow ? 110 : 130);

export function isDrawRunner(name: unknown): boolean {
  return ["draw", "tie", "empate", "x"].includes(String(name ?? "").trim().toLowerCase());
}

export function ladderWidthForWindow(available: number, runners: number, columns?: number) {
  const n = Math.max(1, Math.floor(runners) || 1);
  const c = Math.max(1, Math.floor(columns ?? 6) || 1);
  const runnerWidth = Math.max(0, (available - (n - 1) * 4) / n);
  const minimapWidth = Math.min(8, runnerWidth);
  const contentWidth = Math.max(0, runnerWidth - minimapWidth - 2);
  return { runnerWidth, minimapWidth, contentWidth, cellWidth: contentWidth / c };
}

// ---- stores -------------------------------------------------------------------------------------

export interface WhatIfPnLState {
  hoverSource: string | null;
  pnls: Record<string, number> | null;
}
export type WhatIfPnLStore = ReturnType<typeof createWhatIfPnLStore>;

export function createWhatIfPnLStore(initial: WhatIfPnLState = { hoverSource: null, pnls: null }) {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    getSnapshot: () => state,
    setWhatIfPnL(next: WhatIfPnLState | ((current: WhatIfPnLState) => WhatIfPnLState)) {
      const value = typeof next === "function" ? next(state) : next;
      if (value === state) return;
      state = value;
      for (const listener of [...listeners]) {
        try {
          listener();
        } catch (error) {
          console.error("whatIfPnLStore subscriber error:", error);
        }
      }
    },
  };
}

let selectedRunner = "";
const selectedListeners = new Set<(id: string) => void>();
export const getSelectedRunner = (): string => selectedRunner;
export function onSelectedRunnerChange(listener: (id: string) => void): () => void {
  selectedListeners.add(listener);
  return () => void selectedListeners.delete(listener);
}
export function setSelectedRunner(id: unknown): void {
  const text = id === null || id === undefined ? "" : String(id);
  if (!text || text === selectedRunner) return;
  selectedRunner = text;
  for (const listener of [...selectedListeners]) {
    try {
      listener(text);
    } catch {
      // A failing listener does not stop the others.
    }
  }
}

// ---- order connection warm-up -------------------------------------------------------------------

export interface WarmupDeps {
  warm(kind: "ok" | "price" | "midpoint", tokenId?: string): unknown;
  isProxyEgress(): boolean;
  isHidden(): boolean;
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  onVisible(fn: () => void): () => void;
}

export function createClobWarmup(deps: WarmupDeps) {
  const registrations: { token?: string }[] = [];
  let timer: unknown = null;
  let stopVisible: (() => void) | null = null;
  let last = -Infinity;
  let calls = 0;
  let alternate = false;
  const interval = () => (deps.isProxyEgress() ? 30_000 : 2_000);
  const warmNow = (force: boolean) => {
    if (deps.isHidden()) return;
    const now = deps.now();
    if (!force && now - last < interval() - 250) return;
    last = now;
    calls += 1;
    const token = registrations.find((r) => r.token)?.token;
    if (calls % 12 === 0 || !token) return void Promise.resolve(deps.warm("ok")).catch(() => {});
    alternate = !alternate;
    void Promise.resolve(deps.warm(alternate ? "price" : "midpoint", token)).catch(() => {});
  };
  return function registerClobWarmup(tokenId?: string | null): () => void {
    const entry = { token: tokenId ? String(tokenId) : undefined };
    registrations.push(entry);
    if (registrations.length === 1) {
      warmNow(true);
      timer = deps.setInterval(() => warmNow(false), 2_000);
      stopVisible = deps.onVisible(() => warmNow(true));
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      registrations.splice(registrations.indexOf(entry), 1);
      if (registrations.length === 0) {
        deps.clearInterval(timer);
        stopVisible?.();
        timer = null;
        stopVisible = null;
      }
    };
  };
}

// ---- order pills --------------------------------------------------------------------------------

type Order = Record<string, unknown>;
export interface OrderPillGroup {
  key: string;
  side: "back" | "lay" | "close";
  price: number;
  amount: number;
  fee: number;
  base: number;
  date: number;
  bets: Order[];
}

const orderIdOf = (o: Order, at: number): string => String(o.orderId ?? o.betId ?? o.id ?? `#${at}`);
const timeOf = (v: unknown): number => {
  const n = typeof v === "number" ? v : Date.parse(String(v ?? ""));
  return Number.isFinite(n) ? n : 0;
};

// Orders without repeats, newest first (ties by id).
export function sortOrders(list: readonly Order[] | null | undefined, dateOf: (o: Order) => unknown): Order[] {
  const seen = new Set<string>();
  const out: { o: Order; id: string }[] = [];
  (list ?? []).forEach((o, at) => {
    const id = orderIdOf(o, at);
    if (seen.has(id)) return;
    seen.add(id);
    out.push({ o, id });
  });
  return out.sort((a, b) => timeOf(dateOf(b.o)) - timeOf(dateOf(a.o)) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)).map((x) => x.o);
}

// The price a matched fill is shown at: the average, unless it was a fill on the complementary token.
export function matchedDisplayPrice(o: Order): number {
  const display = Number(o._displayPrice ?? (o._displayIntent as Order | undefined)?.displayPrice);
  const avg = Number(o.averagePriceMatched ?? o.avgPrice);
  const hasD = Number.isFinite(display);
  const hasA = Number.isFinite(avg) && avg > 0;
  if (!hasA) return hasD ? display : Number(o.price) || 0;
  if (!hasD) return avg;
  if (Math.abs(avg - (1 - display)) <= 0.005 && Math.abs(avg - display) > 0.02) return display;
  return avg;
}

export function groupOrderPills({ rows, matched, aggregate = true, amountOf }: { rows: readonly Order[]; matched: boolean; aggregate?: boolean; amountOf: (o: Order) => number }): OrderPillGroup[] {
  const groups = new Map<string, OrderPillGroup>();
  rows.forEach((o, at) => {
    const intent = (o._displayIntent ?? {}) as Order;
    const rawSide = String(o.rawSide ?? "").toUpperCase();
    const s = String(o.side ?? "").toLowerCase();
    const side: OrderPillGroup["side"] = intent._isCloseOrder && rawSide !== "BUY" ? "close" : s === "lay" || s === "back" ? s : "close";
    const price = matched ? matchedDisplayPrice(o) : Number(o.price) || 0;
    const size = Number(o.size);
    const share = matched && size > 0 && Number(o.sizeMatched) > 0 ? Number(o.sizeMatched) / size : 1;
    const fee = matched ? (Number(o.displayStakeFee) || 0) * share : 0;
    const base = matched ? (Number(o.displayStakeBase) || 0) * share : 0;
    const date = timeOf(matched ? o._placedDate : o.placedDate);
    const key = aggregate ? `${String(o.panelRunnerName ?? "")}|${side}|${Math.round(price * 1e6)}` : orderIdOf(o, at);
    const g = groups.get(key);
    if (g) {
      g.amount += amountOf(o);
      g.fee += fee;
      g.base += base;
      g.date = Math.max(g.date, date);
      g.bets.push(o);
    } else groups.set(key, { key, side, price, amount: amountOf(o), fee, base, date, bets: [o] });
  });
  return [...groups.values()];
}

// The age of an order: the largest unit that fits more than once, else seconds.
export function orderAgeText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const units: [string, number][] = [["y", 31_536_000], ["mo", 2_592_000], ["d", 86_400], ["h", 3600], ["m", 60]];
  for (const [unit, size] of units) if (s > size) return `${Math.floor(s / size)}${unit}`;
  return `${s}s`;
}

// ---- participant logos ------------------------------------------------------------------------------

const plainName = (v: unknown): string =>
  typeof v === "string"
    ? v
        .normalize("NFD")
        .replace(/\p{M}/gu, "")
        .toLowerCase()
        .replace(/[^a-z0-9]+/g, " ")
        .trim()
    : "";

// The runner's team logo from the event's sports record, through the relay's badge path; flags
// are drawn wider than crests. Nothing for a team the event does not name or a foreign image host.
export function runnerLogo(event: unknown, runnerName: unknown, badge: (logo: unknown) => string | null): { src: string; width: number; height: number } | null {
  const teams = ((event as { sports?: { teams?: unknown } } | null | undefined)?.sports?.teams ?? []) as unknown[];
  const name = plainName(runnerName);
  if (!name || !Array.isArray(teams)) return null;
  for (const t of teams) {
    const team = (t ?? {}) as { name?: unknown; abbreviation?: unknown; logo?: unknown };
    if (plainName(team.name) !== name && plainName(team.abbreviation) !== name) continue;
    const src = badge(team.logo);
    if (!src) return null;
    const flag = String(team.logo).includes("country-flags");
    return { src, width: flag ? 15 : 13, height: flag ? 12 : 13 };
  }
  return null;
}
