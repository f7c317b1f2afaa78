// The market page's lists without React: the open markets' rows and the unmatched bets by side.
type Dict = Record<string, unknown>;

export interface OpenMarketRow {
  marketId: string;
  eventTypeId: string;
  eventName: string;
  marketName: string;
  // Hours and minutes of the start, local time; empty without one.
  startTime: string;
  // The sign of the market's profit: 1, -1 or 0.
  profitSign: number;
  pendingOrders: number;
  current: boolean;
}

const dict = (v: unknown): Dict => (v && typeof v === "object" ? (v as Dict) : {});
const two = (n: number) => String(n).padStart(2, "0");

function startText(v: unknown): string {
  const t = typeof v === "number" ? v : Date.parse(String(v ?? ""));
  if (!Number.isFinite(t)) return "";
  const d = new Date(t);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

// The market's profit: the figures of the current market when given, else what its record holds.
function profitOf(m: Dict, currentPnl: Record<string, number> | null | undefined, current: boolean): number {
  if (current && currentPnl) {
    const values = Object.values(currentPnl).filter((v) => typeof v === "number" && Number.isFinite(v));
    if (values.length) return Math.min(...values);
  }
  const v = Number(m.marketProfit);
  return Number.isFinite(v) ? v : 0;
}

function pendingOf(m: Dict): number {
  let n = 0;
  for (const r of Array.isArray(m.runners) ? m.runners : []) {
    const unmatched = dict(dict(r).activeOrders).unmatched;
    n += Array.isArray(unmatched) ? unmatched.length : 0;
  }
  return n;
}

export function openMarketRows(active: Record<string, unknown>, currentPnl: Record<string, number> | null | undefined, currentId: string | null): OpenMarketRow[] {
  return Object.entries(active)
    .filter(([, m]) => m && typeof m === "object")
    .map(([id, raw]) => {
      const m = dict(raw);
      const event = dict(m.event);
      const current = id === currentId;
      const profit = profitOf(m, currentPnl, current);
      return {
        marketId: id,
        eventTypeId: String(m.eventTypeId ?? dict(m.eventType).id ?? ""),
        eventName: String(m.eventName ?? event.name ?? event.title ?? ""),
        marketName: String(m.marketName ?? m.name ?? ""),
        startTime: startText(m.marketStartTime ?? m.gameStartTime ?? event.openDate),
        profitSign: profit > 0.005 ? 1 : profit < -0.005 ? -1 : 0,
        pendingOrders: pendingOf(m),
        current,
      };
    });
}

const isBack = (side: unknown) => ["BACK", "BUY"].includes(String(side ?? "").toUpperCase());
const isLay = (side: unknown) => ["LAY", "SELL"].includes(String(side ?? "").toUpperCase());

export function unmatchedSets(bets: readonly Dict[] | null | undefined): { back: Dict[]; lay: Dict[]; all: Dict[] } {
  const all = [...(bets ?? [])];
  return { back: all.filter((b) => isBack(b.side)), lay: all.filter((b) => isLay(b.side)), all };
}

// The header's start: two-digit day, short month (British English) and the local time; empty
// without a valid start.
export function headerStart(v: unknown): string {
  const t = typeof v === "number" ? v : Date.parse(String(v ?? ""));
  if (!Number.isFinite(t)) return "";
  const d = new Date(t);
  return `${d.toLocaleDateString("en-GB", { day: "2-digit", month: "short" })} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// "Home v Away" → the two sides; other names are not split.
export function eventSides(name: string): [string, string] | null {
  const at = name.indexOf(" v ");
  if (at <= 0) return null;
  return [name.slice(0, at).trim(), name.slice(at + 3).trim()];
}

// ---- the arrangement of the open markets ---------------------------------------------------------

// The rows in the order last arranged: the arranged ids first, in that order, then the rest in
// the order they come.
export function arrangedRows<T extends { marketId: string }>(rows: readonly T[], order: readonly string[]): T[] {
  const at = new Map(order.map((id, i) => [id, i]));
  const known = rows.filter((r) => at.has(r.marketId)).sort((a, b) => at.get(a.marketId)! - at.get(b.marketId)!);
  return [...known, ...rows.filter((r) => !at.has(r.marketId))];
}

// The order after the dragged id is dropped on the target's place: it takes the target's index,
// the rows between moving up or down by one. Unknown ids change nothing.
export function moveTo(ids: readonly string[], dragged: string, target: string): string[] {
  const from = ids.indexOf(dragged);
  const to = ids.indexOf(target);
  if (from < 0 || to < 0 || from === to) return [...ids];
  const out = ids.filter((id) => id !== dragged);
  out.splice(to, 0, dragged);
  return out;
}

// ---- choosing another market of the event ------------------------------------------------------

export interface EventMarketChoice {
  marketId: string;
  name: string;
}

// The event's other markets that can be opened, in the order given: active, not closed, with an id.
export function eventMarketChoices(markets: readonly unknown[] | null | undefined, currentId: string): EventMarketChoice[] {
  const out: EventMarketChoice[] = [];
  const seen = new Set<string>([currentId]);
  for (const raw of markets ?? []) {
    const m = dict(raw);
    const id = String(m.marketId ?? m.id ?? "");
    if (!id || seen.has(id) || m.closed === true || m.active === false || String(m.status ?? "").toUpperCase() === "CLOSED") continue;
    seen.add(id);
    out.push({ marketId: id, name: String(m.marketName ?? m.groupItemTitle ?? m.name ?? m.question ?? id) });
  }
  return out;
}

// Why a suspended market takes no orders, as far as its venue record says: the venue's market no
// longer active, or not accepting orders. Nothing for a market that is not suspended or whose
// record says neither.
export function suspensionReason(record: unknown): string | null {
  const m = dict(record);
  if (m.status !== "SUSPENDED") return null;
  if (m.active === false) return "Market not active";
  if (m.acceptingOrders === false) return "Not accepting orders";
  return null;
}

// The header's status badge: "Live" for an open market in play, else the stopped states.
export function statusBadge(record: unknown): "Live" | "Suspended" | "Closed" | null {
  const m = dict(record);
  if (m.status === "OPEN") return m.inPlay === true || m.inplay === true ? "Live" : null;
  return m.status === "SUSPENDED" ? "Suspended" : m.status === "CLOSED" ? "Closed" : null;
}
