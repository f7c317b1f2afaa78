// Interval timers on a worker, so that a hidden page's checks still run on time; pages without
// module workers (and tests on fake timers) use the page's own timers.
import { useEffect, useRef } from "react";

type Tick = () => void;

let worker: Worker | null | undefined;
let nextId = 1;
const ticks = new Map<number, Tick>();

function timerWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = typeof Worker === "function" ? new Worker(new URL("./timer-worker.ts", import.meta.url), { type: "module", name: "timers" }) : null;
    if (worker) worker.onmessage = (e: MessageEvent<number>) => ticks.get(e.data)?.();
  } catch {
    worker = null;
  }
  return worker;
}

export function startInterval(fn: Tick, ms: number): () => void {
  const w = timerWorker();
  if (!w) {
    const h = setInterval(fn, ms);
    return () => clearInterval(h);
  }
  const id = nextId++;
  ticks.set(id, fn);
  w.postMessage({ op: "start", id, ms });
  return () => {
    ticks.delete(id);
    w.postMessage({ op: "stop", id });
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
