import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  cachedMetrics,
  enrichTargets,
  enrichWallets,
  hasFreshMetrics,
  jitter,
  makeEnrichCaches,
  makeEnrichLimiter,
  makeProfileCache,
  PROFILE_STORAGE_KEY,
  type Fetchers,
} from "./enrichment";

class MemoryStorage {
  items = new Map<string, string>();
  getItem = (k: string) => this.items.get(k) ?? null;
  setItem = (k: string, v: string) => void this.items.set(k, v);
}

beforeEach(() => vi.useFakeTimers({ now: 1_000_000_000_000 }));
afterEach(() => vi.useRealTimers());

const ok = <T>(v: T) => vi.fn(async () => v);

describe("enrichWallets", () => {
  it("keeps the previous P&L when the profit read fails, retries after a minute and does not persist", async () => {
    const storage = new MemoryStorage();
    const caches = makeEnrichCaches({ storage });
    const now = Date.now();
    const first: Fetchers = { fetchProfit: ok({ amount: 5000 }), fetchStats: ok({ trades: 3, joinDate: new Date(now - 40 * 86_400_000).toISOString() }) };
    const m1 = await enrichWallets([" 0xABC ", "0xabc", ""], first, { caches, nowMs: now });
    expect([...m1.keys()]).toEqual(["0xabc"]);
    expect(m1.get("0xabc")).toMatchObject({ pnl: 5000, trades: 3, badges: { age: { emoji: "1m", group: "older" } } });
    expect(m1.get("0xabc")!.ageDays).toBeCloseTo(40);
    const e1 = caches.indep.get("0xabc")!;
    expect(e1.exp - now).toBe(30 * 60_000 + jitter("0xabc", 30 * 60_000));
    expect(jitter("0xabc", 30 * 60_000)).toBeLessThan(6 * 60_000);

    const later = e1.exp + 1;
    const failing: Fetchers = { fetchProfit: vi.fn(async () => Promise.reject(new Error("HTTP 500"))), fetchStats: ok({ trades: 9, joinDate: null }) };
    const m2 = await enrichWallets(["0xabc"], failing, { caches, nowMs: later });
    expect(m2.get("0xabc")).toMatchObject({ pnl: 5000, trades: 9 });
    expect(caches.indep.get("0xabc")).toMatchObject({ exp: later + 60_000, persist: false });
    vi.advanceTimersByTime(1000);
    const stored = JSON.parse(storage.getItem(PROFILE_STORAGE_KEY)!);
    // The failed entry is not written; the earlier one had expired by then.
    expect(stored.w).toEqual({});
  });

  it("joins requests under way and reads positions once per wallet and market", async () => {
    const caches = makeEnrichCaches();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const fetchers: Fetchers = {
      fetchProfit: vi.fn(async () => (await gate, { amount: 1 })),
      fetchStats: ok({ trades: 1 }),
      fetchPositions: ok([{ asset: "Y", size: 3 }]),
    };
    const a = enrichWallets(["0xa"], fetchers, { caches, conditionId: "0xc" });
    const b = enrichWallets(["0xa"], fetchers, { caches, conditionId: "0xc" });
    release();
    const [ma, mb] = await Promise.all([a, b]);
    expect(fetchers.fetchProfit).toHaveBeenCalledTimes(1);
    expect(fetchers.fetchPositions).toHaveBeenCalledTimes(1);
    expect(ma.get("0xa")!.positions).toEqual([{ asset: "Y", size: 3 }]);
    expect(mb.get("0xa")!.positions).toEqual(ma.get("0xa")!.positions);
    expect(hasFreshMetrics("0xA", { caches, conditionId: "0xc" })).toBe(true);
    expect(hasFreshMetrics("0xa", { caches, conditionId: "0xother" })).toBe(false);
    expect(hasFreshMetrics("0xa", { caches, conditionId: "0xother", withPositions: false })).toBe(true);
    expect(hasFreshMetrics("0xa", { caches, conditionId: "0xc", nowMs: Date.now() + 41 * 60_000 })).toBe(false);
    expect([...cachedMetrics(["0xa", "0xb"], { caches, conditionId: "0xc", nowMs: Date.now() + 1e9 }).keys()]).toEqual(["0xa"]);
  });

  it("runs at most the given number of wallets at once", async () => {
    let running = 0;
    let most = 0;
    const slow = async () => {
      running++;
      most = Math.max(most, running);
      await Promise.resolve();
      await Promise.resolve();
      running--;
      return { amount: 1 };
    };
    await enrichWallets(Array.from({ length: 10 }, (_, i) => `0x${i}`), { fetchProfit: slow, fetchStats: ok({}) }, { caches: makeEnrichCaches(), concurrency: 4 });
    expect(most).toBe(4);
  });
});

describe("profile cache", () => {
  it("shares unexpired entries through storage, merged by expiry, and drops expired ones", () => {
    const storage = new MemoryStorage();
    const now = Date.now();
    storage.setItem(
      PROFILE_STORAGE_KEY,
      JSON.stringify({ v: 1, w: { "0xold": [1, 2, null, now - 1], "0xnew": [5, null, "2024-01-01", now + 5000], "0xbad": "x" } }),
    );
    const cache = makeProfileCache({ storage });
    expect(cache.get("0xold")).toBeUndefined();
    expect(cache.get("0xnew")).toEqual({ pnl: 5, trades: undefined, createdAt: "2024-01-01", exp: now + 5000, persist: true });
    cache.set("0xmine", { pnl: 1, exp: now + 9000, persist: true });
    cache.set("0xtemp", { pnl: 1, exp: now + 9000, persist: false });
    vi.advanceTimersByTime(1000);
    const written = JSON.parse(storage.getItem(PROFILE_STORAGE_KEY)!);
    expect(Object.keys(written.w)).toEqual(["0xmine", "0xnew"]);
    expect(written.w["0xmine"]).toEqual([1, null, null, now + 9000]);
    const capped = makeProfileCache({ cap: 2 });
    for (const w of ["a", "b", "c"]) capped.set(w, { exp: now + 1, persist: false });
    expect([capped.get("a"), capped.size]).toEqual([undefined, 2]);
  });
});

describe("limiter", () => {
  it("runs 4 at once and starts at most 24 in 10 seconds", async () => {
    const started: Array<[string, number]> = [];
    const finish: Array<() => void> = [];
    const results: string[] = [];
    const limiter = makeEnrichLimiter({
      run: (w) => {
        started.push([w, Date.now()]);
        return new Promise<string>((r) => finish.push(() => r(w)));
      },
      onResult: (w) => results.push(w),
    });
    const t0 = Date.now();
    limiter.want(Array.from({ length: 30 }, (_, i) => `0x${i}`));
    await vi.advanceTimersByTimeAsync(0);
    expect([started.length, limiter.inflight]).toEqual([4, 4]);
    // Finish every run as soon as it starts, 100 ms apart.
    for (let i = 0; i < 120 && started.length < 25; i++) {
      finish.splice(0).forEach((f) => f());
      await vi.advanceTimersByTimeAsync(100);
    }
    const times = started.map(([, t]) => t - t0);
    expect(times.slice(0, 24).every((t) => t < 10_000)).toBe(true);
    expect(times[24]).toBe(10_000);
    finish.splice(0).forEach((f) => f());
    await vi.advanceTimersByTimeAsync(10_000);
    finish.splice(0).forEach((f) => f());
    await vi.advanceTimersByTimeAsync(0);
    expect(results.length).toBe(30);
    limiter.dispose();
  });

  it("skips wallets it does not need, pauses and stops for good", async () => {
    const run = vi.fn(async (w: string) => w);
    const limiter = makeEnrichLimiter({ run, needs: (w) => w !== "0xfresh", onResult: () => {} });
    limiter.setPaused(true);
    limiter.want(["0xFresh", "0xa", "0xA"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(run).not.toHaveBeenCalled();
    limiter.setPaused(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(run.mock.calls).toEqual([["0xa"]]);
    limiter.dispose();
    limiter.want(["0xb"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("targets on-screen wallets first, widening to the rest", () => {
    const candidates = ["0xA", "0xb", "0xc", "0xd"];
    expect(enrichTargets({ onScreen: ["0xc", "0xa"], candidates })).toEqual(["0xc", "0xa"]);
    expect(enrichTargets({ onScreen: ["0xc", "0xa", "0xz"], candidates, widen: true })).toEqual(["0xc", "0xa", "0xb", "0xd"]);
  });
});
