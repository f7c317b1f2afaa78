// The latest record of every listed event, for the prices and score lines that paint themselves
// outside React's renders, and the tick rule those figures follow. Pure: no React, no window.

type Rec = Record<string, unknown>;

export type TickDirection = "up" | "down" | "flat";
export type FlashKind = "price" | "score" | "none";

export interface TickState {
  value: string;
  order: number | null;
  // Changes seen since the first value; each one replays the animation.
  count: number;
  direction: TickDirection;
}

// The next state of a ticking figure: an unchanged value keeps the state (no replay); a change
// counts one more and takes its direction from the ordering values.
export function nextTick(prev: TickState | null, value: string, order: number | null): TickState {
  if (!prev) return { value, order, count: 0, direction: "flat" };
  if (prev.value === value && prev.order === order) return prev;
  const direction: TickDirection = order === null || prev.order === null || order === prev.order ? "flat" : order > prev.order ? "up" : "down";
  return { value, order, count: prev.count + 1, direction };
}

// The classes of a change: the move (by direction) and the flash, each on its own element since
// both are animations. The first value plays neither.
export const tickClasses = (t: TickState, flash: FlashKind): { move: string; flash: string } => {
  if (t.count === 0) return { move: "", flash: "" };
  return { move: t.direction === "up" ? "qv-tick-up" : t.direction === "down" ? "qv-tick-down" : "", flash: flash === "none" ? "" : `qv-flash-${flash}` };
};

export interface EventTickStore {
  // Takes the list as it stands; subscribers of an event hear of it only when its record changed.
  publish(events: readonly Rec[]): void;
  get(id: string): Rec | null;
  subscribe(id: string, listener: () => void): () => void;
}

export function createEventTickStore(): EventTickStore {
  const records = new Map<string, Rec>();
  const listeners = new Map<string, Set<() => void>>();
  return {
    publish(events) {
      const changed: string[] = [];
      for (const e of events) {
        const id = String(e.id ?? "");
        if (!id || records.get(id) === e) continue;
        records.set(id, e);
        changed.push(id);
      }
      for (const id of changed) for (const l of [...(listeners.get(id) ?? [])]) l();
    },
    get: (id) => records.get(id) ?? null,
    subscribe(id, listener) {
      let set = listeners.get(id);
      if (!set) listeners.set(id, (set = new Set()));
      set.add(listener);
      return () => {
        set!.delete(listener);
        if (!set!.size) listeners.delete(id);
      };
    },
  };
}

// Whatever a card shows that is not painted by itself (prices, scores and the status line are):
// while this stays the same, a newer record of the event does not re-render its card.
export function eventShapeKey(e: Rec, priceLabels: readonly string[]): string {
  const tags = Array.isArray(e.tags) ? e.tags.map((t) => String((t as Rec)?.slug ?? t)).join(",") : "";
  const markets = Array.isArray(e.markets) ? e.markets.map((m) => `${String((m as Rec)?.id ?? "")}:${String((m as Rec)?.active ?? "")}`).join(",") : "";
  return JSON.stringify([e.id, e.title, e.image, e.icon, e.slug, tags, markets, priceLabels, e.volume, e.volume24hr]);
}

// One shared slow clock for the status lines ("in 5m" moves on without a new record).
const clockListeners = new Set<() => void>();
let clockTimer: ReturnType<typeof setInterval> | null = null;
export const STATUS_REPAINT_MS = 30_000;
export function subscribeStatusClock(listener: () => void): () => void {
  clockListeners.add(listener);
  clockTimer ??= setInterval(() => clockListeners.forEach((l) => l()), STATUS_REPAINT_MS);
  return () => {
    clockListeners.delete(listener);
    if (!clockListeners.size && clockTimer !== null) {
      clearInterval(clockTimer);
      clockTimer = null;
    }
  };
}
