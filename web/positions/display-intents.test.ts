import { describe, expect, it } from "vitest";
import { memoryStorage } from "./context";
import { createDisplayIntentStore, DISPLAY_INTENT_KEY } from "./display-intents";
import type { DisplayIntent } from "./types";

const intent = (n: number): DisplayIntent => ({ displayMarketId: "m", displayRunnerId: `r${n}`, displaySide: "back", displayPrice: 0.5 });

describe("display intents", () => {
  it("survive a reload, keeping the newest 5000", () => {
    const storage = memoryStorage();
    let t = 0;
    const writes: (() => void)[] = [];
    const store = createDisplayIntentStore({ storage, now: () => ++t, schedule: (fn) => writes.push(fn) });
    for (let i = 0; i < 5001; i++) store.remember(` o${i} `, intent(i));
    expect(writes).toHaveLength(1);
    writes[0]!();
    const reloaded = createDisplayIntentStore({ storage });
    expect(reloaded.size()).toBe(5000);
    expect(reloaded.lookup("o0")).toBeNull();
    expect(reloaded.lookup({ order_id: "o5000" })).toEqual(intent(5000));
  });

  it("drop an unreadable stored value", () => {
    const storage = memoryStorage();
    storage.setItem(DISPLAY_INTENT_KEY, "[1,2");
    expect(createDisplayIntentStore({ storage }).size()).toBe(0);
    expect(storage.getItem(DISPLAY_INTENT_KEY)).toBeNull();
  });
});
