// The orders this machine placed, with their venue side and display intent, shared by every window
// through local storage: a window saves, the others merge newer entries on the storage event.
// Storage and timers are handed in, so the registry also runs where there is no window.
import { isPlainObject, type Rec } from "./frames";
import { idText, num } from "./values";

export const ORDER_REGISTRY_KEY = "pm:orderRegistry:v1";
export const ORDER_REGISTRY_TTL_MS = 24 * 60 * 60 * 1000;
export const ORDER_REGISTRY_LIMIT = 10_000;
// A web view's local storage holds about 5 MB per origin and is shared with every other key; the
// registry keeps its own text well under that, dropping the oldest registrations first.
export const ORDER_REGISTRY_MAX_BYTES = 1_000_000;
export const ORDER_REGISTRY_SAVE_DELAY_MS = 250;
export const ORDER_REGISTRY_SWEEP_MS = 60_000;

export type VenueSide = "BUY" | "SELL";

export interface OwnOrder {
  orderId: string;
  side: VenueSide;
  tokenId: string | null;
  conditionId: string | null;
  marketId: string | null;
  size: number | null;
  price: number | null;
  displayIntent: Rec | null;
  placedAtMs: number;
  status: string;
}

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function normalizeVenueSide(side: unknown): VenueSide | null {
  const s = typeof side === "string" ? side.trim().toUpperCase() : "";
  if (s === "BUY" || s === "B" || s === "BACK") return "BUY";
  if (s === "SELL" || s === "S" || s === "LAY" || s === "L") return "SELL";
  return null;
}


export interface OrderRegistryOptions {
  storage?: StorageLike | null;
  now?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  setRepeat?: (fn: () => void, ms: number) => unknown;
  // Told when a save could not be written (the quota, most often), so the loss is on record.
  journal?: (message: string) => void;
  maxBytes?: number;
}

export function createOrderRegistry(options: OrderRegistryOptions = {}) {
  const storage = options.storage ?? null;
  const now = options.now ?? Date.now;
  const setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = options.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const journal = options.journal ?? ((m) => console.warn(m));
  const maxBytes = options.maxBytes ?? ORDER_REGISTRY_MAX_BYTES;
  const entries = new Map<string, OwnOrder>();
  let saveTimer: unknown = null;

  const alive = (e: OwnOrder, at: number) => at - e.placedAtMs < ORDER_REGISTRY_TTL_MS;

  function readEntry(id: string, raw: unknown): OwnOrder | null {
    if (!isPlainObject(raw)) return null;
    const side = normalizeVenueSide(raw.side);
    const placedAtMs = raw.placedAtMs;
    if (!side || typeof placedAtMs !== "number" || !Number.isFinite(placedAtMs) || !alive({ placedAtMs } as OwnOrder, now())) return null;
    return {
      orderId: idText(raw.orderId) ?? id,
      side,
      tokenId: idText(raw.tokenId),
      conditionId: idText(raw.conditionId),
      marketId: idText(raw.marketId),
      size: num(raw.size),
      price: num(raw.price),
      displayIntent: isPlainObject(raw.displayIntent) ? { ...raw.displayIntent } : null,
      placedAtMs,
      status: typeof raw.status === "string" ? raw.status : "live",
    };
  }

  function readStored(): Map<string, OwnOrder> | null {
    if (!storage) return null;
    let text: string | null;
    try {
      text = storage.getItem(ORDER_REGISTRY_KEY);
    } catch {
      return null;
    }
    if (text === null) return null;
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = undefined;
    }
    if (!isPlainObject(parsed)) {
      try {
        storage.removeItem(ORDER_REGISTRY_KEY);
      } catch {
        // storage unavailable: the registry works in memory
      }
      return null;
    }
    const out = new Map<string, OwnOrder>();
    for (const [id, raw] of Object.entries(parsed)) {
      const e = readEntry(id, raw);
      if (e) out.set(e.orderId, e);
    }
    return out;
  }

  function trim() {
    while (entries.size > ORDER_REGISTRY_LIMIT) entries.delete(entries.keys().next().value as string);
  }

  // Insertion order is registration order: the oldest registration is first.
  function sortByPlacement() {
    const sorted = [...entries.values()].sort((a, b) => a.placedAtMs - b.placedAtMs);
    entries.clear();
    for (const e of sorted) entries.set(e.orderId, e);
  }

  function serialise(): string {
    const list = [...entries.values()];
    let text = JSON.stringify(Object.fromEntries(list.map((e) => [e.orderId, e])));
    if (text.length <= maxBytes) return text;
    // Too big: drop the oldest until it fits (estimated per entry, then checked).
    const per = text.length / list.length;
    let drop = Math.ceil((text.length - maxBytes) / per);
    for (;;) {
      const kept = list.slice(drop);
      text = JSON.stringify(Object.fromEntries(kept.map((e) => [e.orderId, e])));
      if (text.length <= maxBytes || kept.length === 0) {
        for (const e of list.slice(0, drop)) entries.delete(e.orderId);
        return text;
      }
      drop += Math.max(1, Math.ceil(kept.length / 20));
    }
  }

  function saveNow() {
    if (saveTimer !== null) {
      clearTimer(saveTimer);
      saveTimer = null;
    }
    if (!storage) return;
    const text = serialise();
    try {
      storage.setItem(ORDER_REGISTRY_KEY, text);
    } catch (error) {
      journal(`order registry: the save of ${entries.size} orders (${text.length} bytes) failed: ${String((error as Error)?.message ?? error)}`);
    }
  }

  function scheduleSave() {
    if (saveTimer === null) saveTimer = setTimer(() => ((saveTimer = null), saveNow()), ORDER_REGISTRY_SAVE_DELAY_MS);
  }

  function sweep() {
    const at = now();
    let removed = false;
    for (const [id, e] of entries)
      if (!alive(e, at)) {
        entries.delete(id);
        removed = true;
      }
    if (removed) scheduleSave();
  }

  const loaded = readStored();
  if (loaded) {
    for (const e of loaded.values()) entries.set(e.orderId, e);
    sortByPlacement();
    trim();
  }

  return {
    registerOwnOrder(a: {
      orderId: unknown;
      side: unknown;
      tokenId?: unknown;
      conditionId?: unknown;
      marketId?: unknown;
      size?: unknown;
      price?: unknown;
      displayIntent?: unknown;
    }): boolean {
      const orderId = idText(a.orderId);
      const side = normalizeVenueSide(a.side);
      if (!orderId || !side) return false;
      entries.delete(orderId);
      entries.set(orderId, {
        orderId,
        side,
        tokenId: idText(a.tokenId),
        conditionId: idText(a.conditionId),
        marketId: idText(a.marketId),
        size: num(a.size),
        price: num(a.price),
        displayIntent: isPlainObject(a.displayIntent) ? { ...a.displayIntent } : null,
        placedAtMs: now(),
        status: "live",
      });
      trim();
      scheduleSave();
      return true;
    },

    getOwnOrder(orderId: unknown): OwnOrder | null {
      const id = idText(orderId);
      const e = id ? entries.get(id) : undefined;
      if (!e) return null;
      if (!alive(e, now())) {
        entries.delete(e.orderId);
        scheduleSave();
        return null;
      }
      return e;
    },

    findOwnRole({ takerOrderId, makerOrders }: { takerOrderId?: unknown; makerOrders?: unknown }) {
      const taker = this.getOwnOrder(takerOrderId);
      if (taker) return { side: taker.side, role: "TAKER" as const, orderEntry: taker };
      for (const m of Array.isArray(makerOrders) ? makerOrders : []) {
        if (!isPlainObject(m)) continue;
        const entry = this.getOwnOrder(m.order_id ?? m.id ?? m.orderId);
        if (entry) return { side: entry.side, role: "MAKER" as const, orderEntry: entry, makerEntry: m };
      }
      return null;
    },

    // Another window wrote the key: take its entries that are new here or placed later.
    mergeStored() {
      const stored = readStored();
      if (!stored) return;
      for (const e of stored.values()) {
        const have = entries.get(e.orderId);
        if (!have || e.placedAtMs > have.placedAtMs) {
          entries.delete(e.orderId);
          entries.set(e.orderId, e);
        }
      }
      sortByPlacement();
      trim();
    },

    // Listeners for the page: a storage event for the key merges, leaving the page saves at once.
    onStorageEvent(key: string | null) {
      if (key === ORDER_REGISTRY_KEY) this.mergeStored();
    },
    flush() {
      if (saveTimer !== null) saveNow();
    },
    sweep,
    startSweeping(): () => void {
      const repeat = options.setRepeat ?? ((fn, ms) => setInterval(fn, ms));
      const handle = repeat(sweep, ORDER_REGISTRY_SWEEP_MS);
      return () => clearInterval(handle as ReturnType<typeof setInterval>);
    },
    size: () => entries.size,
  };
}

export type OrderRegistry = ReturnType<typeof createOrderRegistry>;

// The page's one registry over the window's local storage, saved before the page goes away and
// merged when another window writes the key.
let pageRegistry: OrderRegistry | null = null;

export function orderRegistry(): OrderRegistry {
  if (pageRegistry) return pageRegistry;
  const win = typeof window === "undefined" ? null : window;
  let storage: StorageLike | null = null;
  try {
    storage = win?.localStorage ?? null;
  } catch {
    storage = null;
  }
  const registry = createOrderRegistry({ storage });
  pageRegistry = registry;
  if (win) {
    win.addEventListener("storage", (e) => registry.onStorageEvent(e.key));
    win.addEventListener("beforeunload", () => registry.flush());
    win.addEventListener("pagehide", () => registry.flush());
    registry.startSweeping();
  }
  return registry;
}

export function setOrderRegistryForTest(next: OrderRegistry | null): void {
  pageRegistry = next;
}
