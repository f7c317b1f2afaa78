import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  RATE_LIMIT_EVENT,
  armRateLimitCooldown,
  installRateLimitSync,
  rateLimitCooldownState,
  receiveRateLimitCooldown,
  resetRateLimitCooldownForTest,
  setRateLimitIdentity,
} from "./rate-limit-cooldown";

beforeEach(() => resetRateLimitCooldownForTest());

describe("rate-limit cooldown between windows", () => {
  it("tells the other windows when it arms", async () => {
    const send = vi.fn();
    const stop = installRateLimitSync(send, () => () => {});
    setRateLimitIdentity("0xAB");
    armRateLimitCooldown(undefined, 1_000);
    expect(send).toHaveBeenCalledWith(RATE_LIMIT_EVENT, { untilMs: 4_500, identity: "0xab" });
    stop();
  });

  it.each<[string, string | null, unknown, number]>([
    ["a later instant for the same account", "0xab", { payload: { untilMs: 9_000, identity: "0xAB" } }, 9_000],
    ["another account's cooldown", "0xab", { payload: { untilMs: 9_000, identity: "0xcd" } }, 0],
    ["an instant already past", "0xab", { detail: { untilMs: 500 } }, 0],
    ["an instant too far ahead, capped at 60 s", null, { untilMs: 500_000 }, 61_000],
  ])("takes %s", (_, identity, event, until) => {
    if (identity) setRateLimitIdentity(identity);
    receiveRateLimitCooldown(event, 1_000);
    expect(rateLimitCooldownState(1_000).untilMs).toBe(until);
  });

  it("keeps a cooldown heard before its own identity unless that identity differs", () => {
    receiveRateLimitCooldown({ untilMs: 9_000, identity: "0xab" }, 1_000);
    setRateLimitIdentity("0xAB");
    expect(rateLimitCooldownState(1_000).active).toBe(true);
    setRateLimitIdentity("0xcd");
    expect(rateLimitCooldownState(1_000).active).toBe(false);
    resetRateLimitCooldownForTest();
    receiveRateLimitCooldown({ untilMs: 9_000, identity: "0xab" }, 1_000);
    setRateLimitIdentity("0xcd");
    expect(rateLimitCooldownState(1_000)).toMatchObject({ active: false, untilMs: 0 });
  });

  it("bounds the venue's named wait and steps the hits of the last 30 s", () => {
    expect(armRateLimitCooldown(100, 0)).toBe(1_000);
    expect(armRateLimitCooldown(90_000, 0)).toBe(60_000);
    resetRateLimitCooldownForTest();
    expect([0, 1, 2, 3].map((i) => armRateLimitCooldown(undefined, i * 1_000))).toEqual([3_500, 7_000, 15_000, 15_000]);
    expect(armRateLimitCooldown(undefined, 40_000)).toBe(3_500);
  });
});
