// Background jobs of the windows that run the live pipeline (the main window and undocked market
// windows): each job module registers a starter here, and the active markets provider starts every
// registered job when it mounts and stops it when it unmounts or its market changes.
import type { ActiveMarkets, ActiveMarketsStore } from "./active-markets-store";
import type { Rec } from "./frames";

export interface LiveWindowContext {
  isMainWindow: boolean;
  marketId(): string | null;
  markets(): ActiveMarkets;
  store: ActiveMarketsStore;
  queueMarketUpdates(items: unknown): void;
  forgetBookHashes(tokens: Iterable<string>): void;
  marketTokens(market: Rec): string[];
}

export type LiveWindowJob = (ctx: LiveWindowContext) => (() => void) | void;

const jobs = new Map<string, LiveWindowJob>();

// Registering a name again replaces its job.
export function registerLiveWindowJob(name: string, job: LiveWindowJob): () => void {
  jobs.set(name, job);
  return () => {
    if (jobs.get(name) === job) jobs.delete(name);
  };
}

export function startLiveWindowJobs(ctx: LiveWindowContext, report = (name: string, e: unknown) => console.error(`Live window job ${name} failed:`, e)): () => void {
  const stops: Array<() => void> = [];
  for (const [name, job] of jobs) {
    try {
      const stop = job(ctx);
      if (typeof stop === "function") stops.push(stop);
    } catch (e) {
      report(name, e);
    }
  }
  return () => {
    for (const stop of stops.splice(0).reverse())
      try {
        stop();
      } catch {
        // a job's failure to stop is its own
      }
  };
}
