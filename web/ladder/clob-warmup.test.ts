import { afterEach, describe, expect, it, vi } from "vitest";
import { withFakeVenue } from "../testing/fake-venue";
import { registerClobWarmup } from "./clob-warmup";

const venue = withFakeVenue();
afterEach(() => vi.useRealTimers());

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};
const asked = () => venue.requests.filter((r) => ["/ok", "/price", "/midpoint"].includes(r.path)).map((r) => [r.path, r.query.token_id ?? null]);

describe("the window's order connection warm-up", () => {
  it("asks the venue at once and every 2 s, alternating price and midpoint on the registered token, and stops with the last registration", async () => {
    // The trading client is imported on first use; have it in the module cache already.
    await import("../account/trading-client");
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    (venue.state.books as Record<string, unknown>).t1 = { asset_id: "t1", bids: [{ price: "0.5", size: "3" }], asks: [{ price: "0.53", size: "2" }] };
    const stopFirst = registerClobWarmup("t1");
    const stopSecond = registerClobWarmup("t2");
    await settle();
    vi.advanceTimersByTime(2000);
    await settle();
    stopFirst();
    vi.advanceTimersByTime(2000);
    await settle();
    stopSecond();
    vi.advanceTimersByTime(6000);
    await settle();
    expect(asked()).toEqual([
      ["/price", "t1"],
      ["/midpoint", "t1"],
      ["/price", "t2"],
    ]);
  });
});
