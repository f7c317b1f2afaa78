// The display side under which each order was placed, remembered per order id across restarts.
// Storage is handed in by the page; the worker's copy of this module keeps its map in memory.
import type { KeyValueStorage } from "./context";
import type { DisplayIntent } from "./types";

export const DISPLAY_INTENT_KEY = "pm:displayIntent:v1";
export const DISPLAY_INTENT_LIMIT = 5000;
const REFRESH_AT = Math.floor(DISPLAY_INTENT_LIMIT * 0.9);

interface Stored {
  displayIntent: DisplayIntent;
  storedAt: number;
}

export function createDisplayIntentStore(options: { storage?: KeyValueStorage | null; now?: () => number; schedule?: (fn: () => void) => void } = {}) {
  const storage = options.storage ?? null;
  const now = options.now ?? (() => Date.now());
  const schedule = options.schedule ?? ((fn: () => void) => queueMicrotask(fn));
  const map = new Map<string, Stored>();
  let writePending = false;

  if (storage) {
    try {
      const text = storage.getItem(DISPLAY_INTENT_KEY);
      if (text) {
        const parsed = JSON.parse(text) as unknown;
        if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("not an object");
        const kept = Object.entries(parsed as Record<string, Stored>)
          .filter(([, v]) => v && typeof v.storedAt === "number" && Number.isFinite(v.storedAt) && v.displayIntent && typeof v.displayIntent === "object")
          .sort((a, b) => a[1].storedAt - b[1].storedAt)
          .slice(-DISPLAY_INTENT_LIMIT);
        for (const [k, v] of kept) map.set(k, { displayIntent: v.displayIntent, storedAt: v.storedAt });
      }
    } catch {
      try {
        storage.removeItem(DISPLAY_INTENT_KEY);
      } catch {
        // storage unavailable: start empty
      }
    }
  }

  function write(): void {
    writePending = false;
    if (!storage) return;
    try {
      storage.setItem(DISPLAY_INTENT_KEY, JSON.stringify(Object.fromEntries(map)));
    } catch {
      // quota or unavailable storage: the intents stay in memory
    }
  }

  function scheduleWrite(): void {
    if (writePending || !storage) return;
    writePending = true;
    schedule(write);
  }

  const norm = (id: unknown): string => (id === undefined || id === null ? "" : String(id).trim());

  function idOf(ref: unknown): string {
    if (ref && typeof ref === "object") {
      const o = ref as Record<string, unknown>;
      return norm(o.id ?? o.orderId ?? o.order_id ?? o.maker_order_id ?? o.makerOrderId);
    }
    return norm(ref);
  }

  return {
    remember(orderId: unknown, intent: DisplayIntent | null | undefined): void {
      const id = norm(orderId);
      if (!id || !intent || typeof intent !== "object") return;
      map.delete(id);
      map.set(id, { displayIntent: { ...intent }, storedAt: now() });
      while (map.size > DISPLAY_INTENT_LIMIT) map.delete(map.keys().next().value as string);
      scheduleWrite();
    },
    lookup(ref: unknown): DisplayIntent | null {
      const id = idOf(ref);
      const hit = id ? map.get(id) : undefined;
      if (!hit) return null;
      if (map.size >= REFRESH_AT) {
        map.delete(id);
        map.set(id, hit);
      }
      return hit.displayIntent;
    },
    forget(orderId: unknown): void {
      const id = norm(orderId);
      if (id && map.delete(id)) scheduleWrite();
    },
    size: () => map.size,
    flush: write,
  };
}

export type DisplayIntentStore = ReturnType<typeof createDisplayIntentStore>;

let store: DisplayIntentStore = createDisplayIntentStore();
// Counts the changes of the remembered intents, so what was worked out of them is known current.
let version = 0;
export const displayIntentsVersion = (): number => version;

// Page set-up: load the remembered intents from local storage.
export function attachDisplayIntentStorage(storage: KeyValueStorage | null, options: Parameters<typeof createDisplayIntentStore>[0] = {}): DisplayIntentStore {
  store = createDisplayIntentStore({ ...options, storage });
  version++;
  return store;
}

// Callers pass (orderId, intent) or ({orderId, displayIntent}).
export function rememberDisplayIntent(orderId: unknown, intent?: DisplayIntent | null): void {
  const named = orderId && typeof orderId === "object" ? (orderId as { orderId?: unknown; displayIntent?: DisplayIntent | null }) : null;
  if (named) store.remember(named.orderId, named.displayIntent);
  else store.remember(orderId, intent);
  version++;
}
export const lookupDisplayIntent = (ref: unknown): DisplayIntent | null => store.lookup(ref);
export const forgetDisplayIntent = (orderId: unknown): void => {
  store.forget(orderId);
  version++;
};
