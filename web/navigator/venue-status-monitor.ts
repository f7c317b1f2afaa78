// One window's venue status monitor: keeps the shared snapshot, rejects and dismissals in the
// store it is given (browser storage in the program), this window's own signals in memory, polls
// the status in the main window, and re-evaluates the alerts at the next moment they can change.
import {
  DISMISSED_KEY,
  REJECTS_KEY,
  STATUS_KEY,
  STATUS_POLL_MS,
  buildStatusItems,
  canDismiss,
  keepDismissals,
  keepReconnects,
  keepRejects,
  mergeRead,
  parseDismissals,
  parseRejects,
  parseStoredSnapshot,
  shouldWriteSnapshot,
  snapshotUsable,
  splitByDismissals,
  withoutIncidentDismissals,
  type Dismissals,
  type RejectKind,
  type StatusItem,
  type StatusReject,
  type StatusSnapshot,
} from "./venue-status";

export interface StatusStore {
  read(key: string): string | null;
  write(key: string, text: string): void;
}

export interface StatusMonitorDeps {
  store: StatusStore;
  isMainWindow: boolean;
  read: () => Promise<StatusSnapshot>;
  connectionMode?: () => string;
  visible?: () => boolean;
  // Whether a market window is open; a hidden main window keeps reading for it.
  marketWindowOpen?: () => boolean | Promise<boolean>;
  standdownActive?: () => boolean;
  now?: () => number;
}

export interface StatusView {
  items: readonly StatusItem[];
  visible: readonly StatusItem[];
  minimised: readonly StatusItem[];
}

export type VenueStatusMonitor = ReturnType<typeof createVenueStatusMonitor>;

export function createVenueStatusMonitor(deps: StatusMonitorDeps) {
  const now = deps.now ?? Date.now;
  const connectionMode = deps.connectionMode ?? (() => "direct");
  const visible = deps.visible ?? (() => true);
  const listeners = new Set<() => void>();
  let snapshot: StatusSnapshot | null = parseStoredSnapshot(deps.store.read(STATUS_KEY));
  let rejects: StatusReject[] = parseRejects(deps.store.read(REJECTS_KEY), now());
  let dismissals: Dismissals = parseDismissals(deps.store.read(DISMISSED_KEY), now());
  let bookSilentSince: number | null = null;
  let reconnects: number[] = [];
  let standdownSince: number | null = null;
  let view: StatusView = { items: [], visible: [], minimised: [] };
  let viewText = "";
  let timer: ReturnType<typeof setTimeout> | null = null;
  let poll: ReturnType<typeof setInterval> | null = null;
  let reading: Promise<void> | null = null;
  let lastReadAt: number | null = null;
  let running = false;

  const write = (key: string, value: unknown) => {
    try {
      deps.store.write(key, JSON.stringify(value));
    } catch {
      // The window keeps its own copy when storage refuses.
    }
  };

  const evaluate = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    const t = now();
    if (standdownSince !== null && deps.standdownActive && !deps.standdownActive()) standdownSince = null;
    reconnects = keepReconnects(reconnects, t);
    const { items, nextAt } = buildStatusItems({
      snapshot,
      signals: { rejects, bookSilentSince, reconnects, standdownSince, standdownUntil: standdownSince === null ? null : Number.POSITIVE_INFINITY },
      now: t,
      connectionMode: connectionMode(),
    });
    const split = splitByDismissals(items, dismissals);
    const text = JSON.stringify([items, split.visible.map((i) => i.key), split.minimised.map((i) => i.key)]);
    if (text !== viewText) {
      viewText = text;
      view = { items, ...split };
      for (const l of [...listeners]) l();
    }
    if (running) timer = setTimeout(evaluate, nextAt - t);
  };

  const readOnce = (): Promise<void> => {
    if (reading) return reading;
    reading = (async () => {
      try {
        const fresh = await deps.read();
        const t = now();
        lastReadAt = t;
        const stored = parseStoredSnapshot(deps.store.read(STATUS_KEY));
        const previous = snapshot && (!stored || snapshot.readAt >= stored.readAt) ? snapshot : stored;
        // A failed read leaves a still usable snapshot in place.
        if (!fresh.available && snapshotUsable(previous, t)) return;
        const merged = mergeRead(previous, fresh, t);
        if (shouldWriteSnapshot(stored, merged, t)) write(STATUS_KEY, merged);
        snapshot = merged;
      } catch {
        // A read that throws counts as no answer this round.
      } finally {
        reading = null;
        evaluate();
      }
    })();
    return reading;
  };

  const tick = async () => {
    if (!visible()) {
      let open = false;
      try {
        open = Boolean(await deps.marketWindowOpen?.());
      } catch {
        open = false;
      }
      if (!open) return;
    }
    await readOnce();
  };

  return {
    getSnapshot: (): StatusView => view,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      if (running) return;
      running = true;
      evaluate();
      if (deps.isMainWindow) {
        void readOnce();
        poll = setInterval(() => void tick(), STATUS_POLL_MS);
      }
    },
    stop() {
      running = false;
      if (timer !== null) clearTimeout(timer);
      if (poll !== null) clearInterval(poll);
      timer = poll = null;
    },
    readNow: readOnce,
    // The document became visible again.
    becameVisible() {
      if (deps.isMainWindow && running && (lastReadAt === null || now() - lastReadAt >= STATUS_POLL_MS)) void readOnce();
    },
    regionChanged() {
      if (deps.isMainWindow && running) void readOnce();
    },
    // Another window wrote one of the shared keys.
    storageChanged(key: string | null) {
      const t = now();
      if (key === null || key === STATUS_KEY) snapshot = parseStoredSnapshot(deps.store.read(STATUS_KEY)) ?? snapshot;
      if (key === null || key === REJECTS_KEY) rejects = parseRejects(deps.store.read(REJECTS_KEY), t);
      if (key === null || key === DISMISSED_KEY) dismissals = parseDismissals(deps.store.read(DISMISSED_KEY), t);
      evaluate();
    },
    noteReject(kind: RejectKind, at: number = now()) {
      const t = now();
      // The stored list is the one all windows share; this window's copy stands in when it is unreadable.
      const stored = deps.store.read(REJECTS_KEY);
      rejects = keepRejects([...(stored === null ? rejects : parseRejects(stored, t)), { kind, at }], t);
      write(REJECTS_KEY, rejects);
      // A fresh rejection brings a dismissed incident back.
      const reopened = withoutIncidentDismissals(dismissals);
      if (Object.keys(reopened).length !== Object.keys(dismissals).length) {
        dismissals = reopened;
        write(DISMISSED_KEY, dismissals);
      }
      evaluate();
    },
    noteBook(since: number | null) {
      bookSilentSince = typeof since === "number" && Number.isFinite(since) ? since : null;
      evaluate();
    },
    noteReconnect(at: number = now()) {
      reconnects = keepReconnects([...reconnects, at], now());
      evaluate();
    },
    noteStanddown(at: number = now()) {
      standdownSince ??= at;
      evaluate();
    },
    clearStanddown() {
      standdownSince = null;
      evaluate();
    },
    dismiss(item: StatusItem) {
      if (!canDismiss(item)) return;
      dismissals = keepDismissals({ ...parseDismissals(deps.store.read(DISMISSED_KEY), now()), ...dismissals, [item.key]: now() }, now());
      write(DISMISSED_KEY, dismissals);
      evaluate();
    },
    reopen() {
      dismissals = withoutIncidentDismissals(dismissals);
      write(DISMISSED_KEY, dismissals);
      evaluate();
    },
  };
}
