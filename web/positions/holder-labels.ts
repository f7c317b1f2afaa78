// The user's labels for wallets, kept in "holder-labels.json" in the local-data folder and shared
// live between windows: every change is sent to all windows as the whole map, and every window
// that receives one saves the file too, so it ends the same whichever window writes last.
import { isHolderLabelId, type HolderLabelId } from "./holder-tags";
import type { Timers } from "./enrichment";

export const HOLDER_LABELS_FILE = "holder-labels.json";
export const HOLDER_LABELS_EVENT = "holder-labels-update";
export const LABEL_SAVE_DELAY_MS = 500;

export interface LabelEntry {
  label: HolderLabelId;
  name: string;
  ts: number;
}

export type LabelMap = Record<string, LabelEntry>;

export interface LabelFiles {
  // The file's text, or null when there is none.
  read(): Promise<string | null>;
  write(text: string): Promise<void>;
  makeFolder(): Promise<void>;
}

export interface LabelBus {
  emit(event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export interface HolderLabelStore {
  readonly instanceId: string;
  get(wallet: string): HolderLabelId | null;
  set(wallet: string, id: unknown, name?: string): void;
  subscribe(listener: (key?: string) => void): () => void;
  version(): number;
  loaded(): boolean;
  // Starts the load and the listening (once each); resolves when the load has finished.
  start(): Promise<void>;
  snapshot(): LabelMap;
}

export const labelKey = (wallet: unknown): string => String(wallet ?? "").trim().toLowerCase();

const isRec = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

export function createHolderLabelStore({
  files,
  bus,
  now = Date.now,
  random = Math.random,
  timers = { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
}: {
  files: LabelFiles;
  bus: LabelBus;
  now?: () => number;
  random?: () => number;
  timers?: Timers;
}): HolderLabelStore {
  const instanceId = `${now()}-${random().toString(36).slice(2, 10)}`;
  let map: LabelMap = {};
  let version = 0;
  let isLoaded = false;
  let loading: Promise<void> | undefined;
  let listening = false;
  let saveTimer: unknown;
  const listeners = new Set<(key?: string) => void>();

  const notify = (key?: string) => {
    version++;
    for (const fn of [...listeners]) {
      try {
        fn(key);
      } catch {
        // A listener's failure is its own.
      }
    }
  };

  const save = async () => {
    const text = JSON.stringify({ version: 1, labels: map });
    try {
      await files.write(text);
    } catch {
      try {
        await files.makeFolder();
        await files.write(text);
      } catch {
        // Kept in memory; written with the next change.
      }
    }
  };

  const scheduleSave = () => {
    if (saveTimer !== undefined) timers.clearTimeout(saveTimer);
    saveTimer = timers.setTimeout(() => {
      saveTimer = undefined;
      void save();
    }, LABEL_SAVE_DELAY_MS);
  };

  const load = () => {
    loading ??= (async () => {
      try {
        const text = await files.read();
        if (text !== null) {
          const doc = JSON.parse(text) as unknown;
          if (isRec(doc) && isRec(doc.labels)) map = { ...(doc.labels as LabelMap), ...map };
        }
      } catch {
        // A missing or unreadable file leaves the labels as they are.
      }
      isLoaded = true;
      notify();
    })();
    return loading;
  };

  const onUpdate = (payload: unknown) => {
    let p = payload;
    if (typeof p === "string") {
      if (!p) return;
      try {
        p = JSON.parse(p);
      } catch {
        return;
      }
    }
    if (!isRec(p) || p.from === instanceId || !isRec(p.labels)) return;
    map = { ...(p.labels as LabelMap) };
    notify();
    scheduleSave();
  };

  const listenOnce = () => {
    if (listening) return;
    listening = true;
    bus.listen(HOLDER_LABELS_EVENT, onUpdate).catch(() => {
      listening = false;
    });
  };

  return {
    instanceId,
    get(wallet) {
      const e = map[labelKey(wallet)];
      return e && isHolderLabelId(e.label) ? e.label : null;
    },
    set(wallet, id, name) {
      const key = labelKey(wallet);
      if (!key) return;
      const next = { ...map };
      if (!isHolderLabelId(id)) delete next[key];
      else next[key] = { label: id, name: name || next[key]?.name || "", ts: now() };
      map = next;
      notify(key);
      bus.emit(HOLDER_LABELS_EVENT, { from: instanceId, labels: map }).catch(() => undefined);
      scheduleSave();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    version: () => version,
    loaded: () => isLoaded,
    start() {
      listenOnce();
      return load();
    },
    snapshot: () => map,
  };
}
