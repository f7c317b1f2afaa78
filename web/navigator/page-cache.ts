// The navigator's caches of first pages: a small memory cache, and a persistent store in the
// web view's indexed database with a page and size budget that always keeps the current query.

export interface NavigatorPage {
  events: Record<string, unknown>[];
  hasMore: boolean;
  offset: number;
  ts: number;
}

// ---- memory ------------------------------------------------------------------------------------

export const MEMORY_PAGES = 20;
export const MEMORY_TTL_MS = 60_000;

// An insertion-ordered map with a lifetime per entry; a read re-inserts for recency.
export class TtlCache<V> {
  private map = new Map<string, { value: V; at: number }>();
  constructor(
    private cap: number,
    private ttlMs: number,
    private now: () => number = Date.now,
  ) {}
  get(key: string): V | undefined {
    const e = this.map.get(key);
    if (!e) return undefined;
    if (this.now() - e.at >= this.ttlMs) {
      this.map.delete(key);
      return undefined;
    }
    this.map.delete(key);
    this.map.set(key, e);
    return e.value;
  }
  set(key: string, value: V): void {
    const t = this.now();
    for (const [k, e] of this.map) if (t - e.at >= this.ttlMs) this.map.delete(k);
    this.map.delete(key);
    this.map.set(key, { value, at: t });
    while (this.map.size > this.cap) this.map.delete(this.map.keys().next().value!);
  }
  has(key: string): boolean {
    return this.get(key) !== undefined;
  }
  clear(): void {
    this.map.clear();
  }
  get size(): number {
    return this.map.size;
  }
}

// ---- the persistent store ---------------------------------------------------------------------

export const PAGE_DB_NAME = "pm-navigator-pages";
export const PAGE_DB_VERSION = 1;
export const STORE_MAX_PAGES = 8;
export const STORE_MAX_CHARS = 3_500_000;
export const STORE_MAX_AGE_MS = 7 * 86_400_000;
export const STORE_READ_LIMIT_MS = 2_000;
export const LEGACY_CACHE_KEY = "pm_nav_cache_v1";

interface Meta {
  key: string;
  ts: number;
  size: number;
}

export const pageSize = (key: string, text: string): number => JSON.stringify(key).length + 1 + text.length + 1;

export interface PageStoreDeps {
  indexedDB?: IDBFactory | null;
  // The query key of the stored filters: its page is kept first while fresh.
  currentKey?: () => string | null;
  now?: () => number;
  legacyStorage?: Storage | null;
}

const request = <T>(r: IDBRequest<T>): Promise<T> =>
  new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });

const done = (tx: IDBTransaction): Promise<void> =>
  new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error);
  });

export function createPageStore(deps: PageStoreDeps = {}) {
  const factory = deps.indexedDB === undefined ? (typeof indexedDB === "undefined" ? null : indexedDB) : deps.indexedDB;
  const now = deps.now ?? Date.now;
  let db: Promise<IDBDatabase> | null = null;
  let chain: Promise<unknown> = Promise.resolve();
  let imported = false;

  const open = (): Promise<IDBDatabase> => {
    if (!factory) return Promise.reject(new Error("no indexed database"));
    db ??= new Promise<IDBDatabase>((resolve, reject) => {
      const r = factory.open(PAGE_DB_NAME, PAGE_DB_VERSION);
      r.onupgradeneeded = () => {
        const d = r.result;
        if (!d.objectStoreNames.contains("pages")) d.createObjectStore("pages");
        if (!d.objectStoreNames.contains("meta")) d.createObjectStore("meta", { keyPath: "key" });
      };
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    }).catch((e) => {
      db = null;
      throw e;
    });
    return db;
  };

  const dropHandle = () => {
    const held = db;
    db = null;
    held?.then((d) => d.close()).catch(() => {});
  };

  // Every store operation runs after the one before it.
  const serial = <T>(op: () => Promise<T>): Promise<T> => {
    const run = chain.then(op, op);
    chain = run.catch(() => undefined);
    return run;
  };

  const readMetas = async (d: IDBDatabase): Promise<Meta[]> => {
    const tx = d.transaction("meta", "readonly");
    return (await request(tx.objectStore("meta").getAll())) as Meta[];
  };

  async function writeWithBudget(entries: Array<{ key: string; text: string; ts: number }>): Promise<void> {
    const d = await open();
    const metas = await readMetas(d);
    const t = now();
    const incoming = new Map(entries.map((e) => [e.key, { key: e.key, ts: e.ts, size: pageSize(e.key, e.text) }]));
    const all = new Map<string, Meta>(metas.map((m) => [m.key, m]));
    for (const [k, m] of incoming) all.set(k, m);
    const current = deps.currentKey?.() ?? null;
    const fresh = [...all.values()].filter((m) => t - m.ts <= STORE_MAX_AGE_MS);
    fresh.sort((a, b) => b.ts - a.ts);
    const first = fresh.findIndex((m) => m.key === current);
    if (first > 0) fresh.unshift(...fresh.splice(first, 1));
    const keep = new Set<string>();
    let total = 1;
    for (const m of fresh) {
      if (keep.size >= STORE_MAX_PAGES) break;
      if (total + m.size > STORE_MAX_CHARS) continue;
      keep.add(m.key);
      total += m.size;
    }
    const tx = d.transaction(["pages", "meta"], "readwrite");
    const pages = tx.objectStore("pages");
    const meta = tx.objectStore("meta");
    for (const e of entries) {
      if (!keep.has(e.key)) continue;
      pages.put(e.text, e.key);
      meta.put(incoming.get(e.key)!);
    }
    for (const k of all.keys()) {
      if (keep.has(k)) continue;
      pages.delete(k);
      meta.delete(k);
    }
    await done(tx);
  }

  async function importLegacy(): Promise<void> {
    if (imported) return;
    imported = true;
    const storage = deps.legacyStorage === undefined ? (typeof localStorage === "undefined" ? null : localStorage) : deps.legacyStorage;
    let legacy: Record<string, NavigatorPage> | null = null;
    try {
      const text = storage?.getItem(LEGACY_CACHE_KEY);
      legacy = text ? JSON.parse(text) : null;
    } catch {
      legacy = null;
    }
    if (!legacy || typeof legacy !== "object") {
      storage?.removeItem(LEGACY_CACHE_KEY);
      return;
    }
    const d = await open();
    const held = new Map((await readMetas(d)).map((m) => [m.key, m.ts]));
    const entries = Object.entries(legacy)
      .filter(([k, p]) => p && typeof p === "object" && typeof p.ts === "number" && p.ts > (held.get(k) ?? -Infinity))
      .map(([key, p]) => ({ key, text: JSON.stringify(p), ts: p.ts }));
    if (entries.length) await writeWithBudget(entries);
    storage?.removeItem(LEGACY_CACHE_KEY);
  }

  return {
    available: factory !== null,
    // The page of a key, or null (absent, older than 7 days, unreadable, or slower than 2 s).
    get(key: string): Promise<NavigatorPage | null> {
      const read = serial(async () => {
        await importLegacy().catch(() => {});
        const d = await open();
        const tx = d.transaction(["pages", "meta"], "readonly");
        const [text, meta] = await Promise.all([
          request(tx.objectStore("pages").get(key)) as Promise<string | undefined>,
          request(tx.objectStore("meta").get(key)) as Promise<Meta | undefined>,
        ]);
        if (typeof text !== "string" || !meta || now() - meta.ts > STORE_MAX_AGE_MS) return null;
        return JSON.parse(text) as NavigatorPage;
      }).catch(() => null);
      let timer: ReturnType<typeof setTimeout> | null = null;
      const late = new Promise<null>((resolve) => {
        timer = setTimeout(() => {
          dropHandle();
          resolve(null);
        }, STORE_READ_LIMIT_MS);
      });
      return Promise.race([read, late]).finally(() => {
        if (timer !== null) clearTimeout(timer);
      });
    },
    put(key: string, page: NavigatorPage): Promise<void> {
      return serial(async () => {
        await importLegacy().catch(() => {});
        await writeWithBudget([{ key, text: JSON.stringify(page), ts: page.ts }]);
      }).catch(() => {});
    },
    keys(): Promise<string[]> {
      return serial(async () => (await readMetas(await open())).map((m) => m.key)).catch(() => []);
    },
    clear(): Promise<void> {
      return serial(async () => {
        const d = await open();
        const tx = d.transaction(["pages", "meta"], "readwrite");
        tx.objectStore("pages").clear();
        tx.objectStore("meta").clear();
        await done(tx);
      }).catch(() => {});
    },
    close(): void {
      dropHandle();
    },
  };
}

export type PageStore = ReturnType<typeof createPageStore>;
