// Keeps one wallet's rebate and reward payments in step with the venue: loads the native ledger,
// reads only what is newer than the newest known payment, retries failed pages, and offers a
// cheap top-up. Free of React so that it runs on a virtual clock in tests.
import {
  mergeRewardActivity,
  mergeRewardsLedger,
  normalizeRewardActivity,
  normalizeRewardActivityList,
  readRewardsLedger,
  rewardSyncStart,
  type RewardActivity,
} from "./reward-activity";

export const REWARDS_SYNC_DELAY_MS = 5000;
export const REWARDS_IDLE_TIMEOUT_MS = 5000;
export const REWARDS_RETRY_DELAYS_MS = Object.freeze([30_000, 120_000]);
export const REWARDS_REFRESH_MS = 60_000;
export const REWARDS_MAX_PAGES = 20;

export interface RewardsLedgerState {
  wallet: string | null;
  entries: RewardActivity[] | null;
  isSyncing: boolean;
  syncedAt: number | null;
  failed: boolean;
  topUp: () => void;
}

export const EMPTY_REWARDS_LEDGER: RewardsLedgerState = Object.freeze({
  wallet: null,
  entries: null,
  isSyncing: false,
  syncedAt: null,
  failed: false,
  topUp: () => {},
});

export type RewardPage = unknown[] & { nextCursor?: string | null; errored?: boolean };

export interface RewardActivitySource {
  getRewardActivity(args: { start?: number; cursor?: string }): Promise<unknown>;
}

export interface NativeRewardsLedger {
  read(wallet: string): Promise<unknown[] | null>;
  merge(wallet: string, entries: readonly RewardActivity[]): Promise<unknown[] | null>;
}

export const nativeRewardsLedger: NativeRewardsLedger = { read: readRewardsLedger, merge: mergeRewardsLedger };

type IdleRequest = (cb: () => void, options: { timeout: number }) => () => void;

function platformIdle(): IdleRequest | null {
  const g = globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => number; cancelIdleCallback?: (id: number) => void };
  if (typeof g.requestIdleCallback !== "function") return null;
  return (cb, options) => {
    const id = g.requestIdleCallback!(cb, options);
    return () => g.cancelIdleCallback?.(id);
  };
}

export interface RewardsSyncOptions {
  wallet: string;
  source: RewardActivitySource;
  ledger?: NativeRewardsLedger;
  now?: () => number;
  idle?: IdleRequest | null;
  onChange: (state: RewardsLedgerState) => void;
}

export interface RewardsSync {
  state(): RewardsLedgerState;
  topUp(): void;
  dispose(): void;
}

const isGoodPage = (a: unknown): a is RewardPage => Array.isArray(a) && (a as RewardPage).errored !== true;

export function createRewardsSync(options: RewardsSyncOptions): RewardsSync {
  const wallet = options.wallet.toLowerCase();
  const ledger = options.ledger ?? nativeRewardsLedger;
  const now = options.now ?? Date.now;
  const idle = options.idle === undefined ? platformIdle() : options.idle;
  let disposed = false;
  let inFlight = false;
  let loaded = false;
  let lastStart: number | null = null;
  // Every pending timer or idle request; cancelling settles its wait as cancelled.
  const pending = new Set<() => void>();
  let current: RewardsLedgerState = { ...EMPTY_REWARDS_LEDGER, wallet, topUp: () => topUp() };

  const publish = (patch: Partial<RewardsLedgerState>) => {
    if (disposed) return;
    current = { ...current, ...patch };
    options.onChange(current);
  };

  const cancelPending = () => {
    for (const cancel of [...pending]) cancel();
    pending.clear();
  };

  // Resolves true after the delay, false when cancelled first.
  const wait = (ms: number) =>
    new Promise<boolean>((resolve) => {
      const cancel = () => {
        clearTimeout(timer);
        pending.delete(cancel);
        resolve(false);
      };
      const timer = setTimeout(() => {
        pending.delete(cancel);
        resolve(true);
      }, ms);
      pending.add(cancel);
    });

  async function fetchPage(start: number, cursor: string | undefined): Promise<RewardPage | null> {
    for (let attempt = 0; attempt <= REWARDS_RETRY_DELAYS_MS.length; attempt++) {
      if (attempt > 0 && !(await wait(REWARDS_RETRY_DELAYS_MS[attempt - 1]!))) return null;
      if (disposed) return null;
      try {
        const answer = await options.source.getRewardActivity({ start, cursor });
        if (isGoodPage(answer)) return answer;
      } catch {
        // retried below
      }
      if (disposed) return null;
    }
    return null;
  }

  async function sync(): Promise<void> {
    if (inFlight || disposed) return;
    inFlight = true;
    lastStart = now();
    publish({ isSyncing: true });
    let ok = false;
    try {
      if (!loaded) {
        const stored = await ledger.read(wallet);
        if (disposed) return;
        loaded = true;
        publish({ entries: normalizeRewardActivityList(stored ?? [], { nowMs: now() }) });
      }
      const start = rewardSyncStart(current.entries, now());
      let cursor: string | undefined;
      for (let page = 0; page < REWARDS_MAX_PAGES; page++) {
        const answer = await fetchPage(start, cursor);
        if (!answer || disposed) return;
        const rows = answer.map(normalizeRewardActivity).filter((r): r is RewardActivity => r !== null);
        if (rows.length > 0) {
          const stored = await ledger.merge(wallet, rows);
          if (disposed) return;
          publish({ entries: mergeRewardActivity(current.entries, [...(stored ?? []), ...rows], { nowMs: now() }) });
        }
        if (!answer.nextCursor || rows.some((r) => r.timestamp < start)) {
          ok = true;
          return;
        }
        cursor = answer.nextCursor;
      }
    } finally {
      inFlight = false;
      publish({ isSyncing: false, failed: !ok, syncedAt: ok ? now() : current.syncedAt });
    }
  }

  function topUp(): void {
    if (disposed || inFlight) return;
    if (lastStart !== null && now() - lastStart < REWARDS_REFRESH_MS) return;
    cancelPending();
    void sync();
  }

  // The first sync: 5 s after the wallet became current, once the window is idle.
  void wait(REWARDS_SYNC_DELAY_MS).then((waited) => {
    if (!waited || disposed) return;
    if (!idle) return void sync();
    const cancelIdle = idle(
      () => {
        pending.delete(cancel);
        void sync();
      },
      { timeout: REWARDS_IDLE_TIMEOUT_MS },
    );
    const cancel = () => {
      cancelIdle();
      pending.delete(cancel);
    };
    pending.add(cancel);
  });

  return {
    state: () => current,
    topUp,
    dispose() {
      disposed = true;
      cancelPending();
    },
  };
}
