import { describe, expect, it, vi } from "vitest";
import { createActiveMarketsStore, runnerKey, type ActiveMarkets } from "./active-markets-store";

const runner = (id: string, extra: Record<string, unknown> = {}): Record<string, unknown> => ({ id, selectionId: id, ...extra });
const market = (id: string, runners: Record<string, unknown>[], status = "OPEN") => ({ marketId: id, status, runners });

function counting(store: ReturnType<typeof createActiveMarketsStore>, keys: string[]) {
  const calls: Record<string, number> = {};
  for (const k of keys) {
    calls[k] = 0;
    store.subscribe(() => (calls[k]! += 1), k);
  }
  return calls;
}

describe("active markets store", () => {
  const a1 = runner("a1");
  const a2 = runner("a2");
  const base: ActiveMarkets = { A: market("A", [a1, a2]), B: market("B", [runner("b1")]) };

  it("tells a runner key only about its runner, and about its market's status or staleness", () => {
    const store = createActiveMarketsStore();
    store.publish(base);
    const calls = counting(store, [runnerKey("A", "a1"), runnerKey("A", "a2"), "A", "B", "__all__"]);
    store.publish({ ...base, A: market("A", [a1, { ...a2, ltp: 0.5 }]) });
    expect(calls).toEqual({ "A::a1": 0, "A::a2": 1, A: 0, B: 0, __all__: 1 });
    store.publish({ ...base, A: market("A", [a1, a2], "SUSPENDED") });
    expect(calls).toEqual({ "A::a1": 1, "A::a2": 2, A: 1, B: 0, __all__: 2 });
    store.publish({ ...base, A: { ...market("A", [a1, a2], "SUSPENDED"), _stale: true } });
    expect(calls).toMatchObject({ "A::a1": 2, A: 2, B: 0 });
    expect(store.getSnapshot().A!._stale).toBe(true);
  });

  it("a new market (more runner keys) notifies every subscriber once", () => {
    const store = createActiveMarketsStore();
    store.publish(base);
    const calls = counting(store, [runnerKey("A", "a1"), "B", "__all__", "C"]);
    store.publish({ ...base, C: market("C", [runner("c1"), runner("c2"), runner("c3")]) });
    expect(Object.values(calls)).toEqual([1, 1, 1, 1]);
  });

  it("a runner with a separate id is heard under both keys; a failing subscriber does not stop the others", () => {
    const report = vi.fn();
    const store = createActiveMarketsStore({ report });
    const r = { id: "tok", selectionId: "sel" };
    store.publish({ A: market("A", [r as never]) });
    const heard: string[] = [];
    store.subscribe(() => {
      throw new Error("ladder broke");
    }, "A::sel");
    store.subscribe(() => heard.push("sel"), "A::sel");
    store.subscribe(() => heard.push("tok"), "A::tok");
    store.publish({ A: market("A", [{ ...r, ltp: 0.4 } as never]) });
    expect(heard).toEqual(["sel", "tok"]);
    expect(report).toHaveBeenCalledTimes(1);
  });

  it("an emptied key leaves the store; the order version counts order commits", () => {
    const store = createActiveMarketsStore();
    const stop = store.subscribe(() => {}, "A");
    expect(store.subscriberCount()).toBe(1);
    stop();
    expect(store.subscriberCount()).toBe(0);
    store.publish(base, { orderApplied: true });
    store.publish(base);
    expect(store.getOrderVersion()).toBe(1);
  });
});
