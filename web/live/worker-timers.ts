// Interval timers that keep their pace while the page is hidden, so that a hidden page's checks
// still run on time. In a window whose shell keeps the page's own timers on pace they are the
// page's timers; elsewhere they run on a worker (each worker is a script heap of its own, several
// MiB). Pages without module workers (and tests on fake timers) use the page's own timers, and so
// does every timer once the worker fails.
import { useEffect, useRef } from "react";
import { shellTimersKeepPace } from "../platform/shell";

type Tick = () => void;

interface Entry {
  fn: Tick;
  ms: number;
  // Set once the entry runs on the page's own timer.
  pageTimer?: ReturnType<typeof setInterval>;
}

let worker: Worker | null | undefined;
let nextId = 1;
const entries = new Map<number, Entry>();

function fallBack() {
  try {
    worker?.terminate();
  } catch {
    // already gone
  }
  worker = null;
  for (const e of entries.values()) e.pageTimer ??= setInterval(e.fn, e.ms);
}

function timerWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (shellTimersKeepPace()) return (worker = null);
  try {
    worker = typeof Worker === "function" ? new Worker(new URL("./timer-worker.ts", import.meta.url), { type: "module", name: "timers" }) : null;
    if (worker) {
      worker.onmessage = (e: MessageEvent<number>) => entries.get(e.data)?.fn();
      worker.onerror = fallBack;
    }
  } catch {
    worker = null;
  }
  return worker;
}

export function startInterval(fn: Tick, ms: number): () => void {
  const id = nextId++;
  const entry: Entry = { fn, ms };
  entries.set(id, entry);
  const w = timerWorker();
  if (w) w.postMessage({ op: "start", id, ms });
  else entry.pageTimer = setInterval(fn, ms);
  return () => {
    entries.delete(id);
    if (entry.pageTimer !== undefined) clearInterval(entry.pageTimer);
    else worker?.postMessage({ op: "stop", id });
  };
}

// Always calls the latest callback; a null delay stops the timer.
export function useInterval(callback: Tick, delay: number | null): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    if (delay === null) return;
    return startInterval(() => latest.current(), delay);
  }, [delay]);
}

export function setWorkerTimersForTest(on: boolean): void {
  worker = on ? undefined : null;
}
