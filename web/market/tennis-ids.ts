// Which venue markets and events the relay follows live. One window at a time polls the relay (it
// holds a lock in local storage) and shares the answer through local storage; the others read it.
import { fetchTennisIds, type TennisIdsReply } from "./live-relay";

export const TENNIS_IDS_KEY = "qv.tennisIds";
export const TENNIS_IDS_LOCK_KEY = "qv.tennisIds.poller";
export const FRESH_FOR_MS = 60_000;
// Two missed renewals and a margin: a lock older than this belongs to a window that vanished.
export const LOCK_EXPIRY_MS = 2 * FRESH_FOR_MS + 15_000;
const FIRST_BACKOFF_MS = 5_000;

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface TennisIdTrackerOptions {
  storage?: KeyValueStorage | null;
  fetchIds?: (args: { since?: string }) => Promise<TennisIdsReply | null>;
  now?: () => number;
  instanceId?: string;
}

export type TennisIdTracker = ReturnType<typeof createTennisIdTracker>;

export const newInstanceId = (now = Date.now()): string => `${now.toString(36)}-${Math.random().toString(36).slice(2, 10)}`;

const texts = (list: unknown): string[] | null => (Array.isArray(list) ? list.map((v) => String(v)) : null);

const sameSet = (a: Set<string>, b: Set<string>) => a.size === b.size && [...a].every((v) => b.has(v));

export function createTennisIdTracker({
  storage = typeof localStorage === "undefined" ? null : localStorage,
  fetchIds = fetchTennisIds,
  now = Date.now,
  instanceId = newInstanceId(),
}: TennisIdTrackerOptions = {}) {
  let ids = new Set<string>();
  let eventIds = new Set<string>();
  let rev = "";
  let lastFetchAt = 0;
  let backoff = FIRST_BACKOFF_MS;
  let inflight: Promise<boolean> | null = null;
  let lastRaw: string | null = null;
  let hadData = false;
  let idleTicks = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const views = new Set<() => void>();

  const notify = () => {
    for (const view of [...views]) view();
  };

  const read = (key: string): string | null => {
    try {
      return storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };

  const readLock = (): { id?: unknown; at?: unknown } | null => {
    try {
      const raw = read(TENNIS_IDS_LOCK_KEY);
      return raw ? JSON.parse(raw) : null;
    } catch {
      return null;
    }
  };

  const anotherHoldsLock = (): boolean => {
    const lock = readLock();
    return !!lock && lock.id !== instanceId && typeof lock.at === "number" && now() - lock.at < LOCK_EXPIRY_MS;
  };

  const takeLock = (): boolean => {
    if (anotherHoldsLock()) return false;
    try {
      storage?.setItem(TENNIS_IDS_LOCK_KEY, JSON.stringify({ id: instanceId, at: now() }));
      const back = readLock();
      return !back || back.id === instanceId;
    } catch {
      return true;
    }
  };

  const releaseLock = () => {
    if (readLock()?.id !== instanceId) return;
    try {
      storage?.setItem(TENNIS_IDS_LOCK_KEY, JSON.stringify({ id: "", at: 0 }));
    } catch {
      // Nothing to do: the lock expires on its own.
    }
  };

  const writeShared = () => {
    if (anotherHoldsLock()) return;
    const raw = JSON.stringify({ ids: [...ids], eventIds: [...eventIds], rev, at: lastFetchAt });
    try {
      storage?.setItem(TENNIS_IDS_KEY, raw);
      lastRaw = raw;
    } catch {
      // The other windows fetch on their own.
    }
  };

  // Takes what another window wrote; true when either set changed.
  const readShared = (): boolean => {
    const raw = read(TENNIS_IDS_KEY);
    if (raw === null || raw === lastRaw) return false;
    lastRaw = raw;
    let record: { ids?: unknown; eventIds?: unknown; rev?: unknown; at?: unknown };
    try {
      record = JSON.parse(raw);
    } catch {
      return false;
    }
    if (!record || typeof record !== "object") return false;
    const nextIds = texts(record.ids);
    const nextEvents = texts(record.eventIds);
    const changed =
      (nextIds !== null && !sameSet(ids, new Set(nextIds))) || (nextEvents !== null && !sameSet(eventIds, new Set(nextEvents)));
    if (nextIds) ids = new Set(nextIds);
    if (nextEvents) eventIds = new Set(nextEvents);
    if (nextIds || nextEvents) hadData = true;
    if (typeof record.rev === "string") rev = record.rev;
    if (typeof record.at === "number" && record.at > lastFetchAt && record.at <= now()) lastFetchAt = record.at;
    return changed;
  };

  const refresh = (force = false): Promise<boolean> => {
    if (!force && lastFetchAt > 0 && now() - lastFetchAt < FRESH_FOR_MS) return Promise.resolve(false);
    if (inflight) return inflight;
    inflight = (async () => {
      try {
        const reply = await fetchIds(rev ? { since: rev } : {});
        if (!reply || typeof reply !== "object") return false;
        if (reply.unchanged === true) {
          if (typeof reply.rev === "string") rev = reply.rev;
          lastFetchAt = now();
          backoff = FIRST_BACKOFF_MS;
          hadData = true;
          writeShared();
          return false;
        }
        const nextIds = texts(reply.ids);
        const nextEvents = texts(reply.eventIds);
        if (!nextIds && !nextEvents) return false;
        const a = new Set(nextIds ?? []);
        const b = new Set(nextEvents ?? []);
        const changed = !sameSet(ids, a) || !sameSet(eventIds, b);
        ids = a;
        eventIds = b;
        rev = typeof reply.rev === "string" ? reply.rev : "";
        lastFetchAt = now();
        backoff = FIRST_BACKOFF_MS;
        hadData = true;
        writeShared();
        return changed;
      } catch {
        return false;
      } finally {
        inflight = null;
      }
    })();
    return inflight;
  };

  const tick = async (): Promise<void> => {
    if (takeLock()) {
      if (await refresh(false)) notify();
    } else {
      if (readShared()) notify();
      if (!hadData && ++idleTicks % 3 === 0 && (await refresh(true))) notify();
    }
  };

  const schedule = () => {
    if (timer !== null) clearTimeout(timer);
    if (views.size === 0) {
      timer = null;
      return;
    }
    let delay: number;
    if (lastFetchAt > 0) delay = FRESH_FOR_MS;
    else {
      delay = backoff;
      backoff = Math.min(FRESH_FOR_MS, backoff * 2);
    }
    timer = setTimeout(() => void runTick(), delay);
  };

  const runTick = async () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    await tick();
    schedule();
  };

  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    releaseLock();
  };

  // The shared record was written by another window.
  const onStorage = (key: string | null) => {
    if (key === TENNIS_IDS_KEY && readShared()) notify();
  };

  readShared();

  return {
    instanceId,
    subscribe(view: () => void): () => void {
      views.add(view);
      if (views.size === 1) void runTick();
      return () => {
        if (!views.delete(view) || views.size > 0) return;
        stop();
      };
    },
    isTracked({ conditionId, eventId }: { conditionId?: unknown; eventId?: unknown }): boolean {
      const c = conditionId === null || conditionId === undefined ? "" : String(conditionId);
      const e = eventId === null || eventId === undefined ? "" : String(eventId);
      return (c !== "" && ids.has(c)) || (e !== "" && eventIds.has(e));
    },
    // Fetches at once whatever the freshness.
    async forceRefresh(): Promise<void> {
      if (await refresh(true)) notify();
    },
    // Back in the foreground: a tick now while anyone is watching.
    onResume() {
      if (views.size > 0) void runTick();
    },
    onStorage,
    onPageHide: releaseLock,
    snapshot: () => ({ ids: [...ids], eventIds: [...eventIds], rev, lastFetchAt }),
  };
}
