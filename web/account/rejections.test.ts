import { describe, expect, it } from "vitest";
import {
  cancelVerdict,
  classifyOrderError,
  insufficientBalanceText,
  isAmbiguousOrderResult,
  isTerminalCancelVerdict,
  lostAnswerError,
  orderErrorText,
  orderStatusVerdict,
  remainingSizeOf,
} from "./rejections";

const PAGE = "<html><head><title>Blocked</title></head><body><div>Ray ID: 8a1b2c3d4e5f6a7b</div></body></html>";
const err = (message: string, extra: Record<string, unknown> = {}) => Object.assign(new Error(message), extra);

describe("rejection classes", () => {
  it.each<[string, unknown, string | undefined]>([
    ["invalid price with a tick size", "Invalid price (tick size: 0.01)", "PRICE_OFF_GRID"],
    ["invalid api key", "invalid api key", "AUTH_SESSION"],
    ["401 needs its digits in a word", err("Request failed with status 401"), "AUTH_SESSION"],
    ["a price of 0.401 is not a 401", "invalid price (0.401), min: 0.01 - max: 0.99", "PRICE_OFF_GRID"],
    ["a figure of 0.451 is not a 451", "quote 0.451 refused", undefined],
    ["stale balance (sums 0 and 0.000)", "not enough balance / allowance: the balance is not enough -> balance: 100, order amount: 500, sum of active orders: 0, sum of matched orders: 0.000)", "BALANCE_INSUFFICIENT_STALE"],
    ["balance held by active orders", "the balance is not enough -> balance: 100, sum of active orders: 1200000, sum of matched orders: 0", "BALANCE_INSUFFICIENT"],
    ["V2 exchange not approved", "not enough balance / allowance: allowance is not enough -> spender: 0xE3333700cA9d93003F00f0F71f8515005F6c00Aa", "PROTOCOL_V2_APPROVAL_MISSING"],
    ["other spender", "allowance is not enough -> spender: 0x4bfb41d5b3570defd03c39a9a4d8de6bd8b8982e", "ALLOWANCE_PENDING"],
    ["425 while the engine restarts", "Request failed with status code 425", "ENGINE_RESTARTING"],
    ["rate limit by 1015 code", "error code: 1015", "RATE_LIMITED"],
    ["service unavailable status text", "status code 503", "SERVICE_UNAVAILABLE"],
    ["market closed", "market is closed", "MARKET_NOT_ACCEPTING"],
    ["self cross", "order crosses the book", "SELF_CROSS"],
    ["order not found", "order not_found", "ORDER_NOT_FOUND"],
    ["region text with 451 and no code", err("This service is not available in your region.", { status: 451 }), "GATEWAY_REGION_BLOCKED"],
    ["geo code whatever the status", err("nope", { code: "geo_restricted" }), "GATEWAY_REGION_BLOCKED"],
    ["451 with another text", err("something odd", { status: 451 }), "CONNECTION_OR_BLOCKED"],
    ["close-only region inside the sdk answer", err("x", { sdkResult: { error: "Trading restricted in your region" } }), "POLYMARKET_REGION_CLOSE_ONLY"],
    ["failed fetch", new TypeError("Failed to fetch"), "CONNECTION_OR_BLOCKED"],
    ["an edge page", err(PAGE, { status: 403 }), "EDGE_BLOCKED"],
    ["nothing to read", {}, undefined],
    ["an unknown text", "something else entirely", undefined],
  ])("%s", (_, error, code) => {
    expect(classifyOrderError(error)?.code).toBe(code);
  });

  it("gives the class's text, else the error's own", () => {
    expect(orderErrorText("Invalid price (tick size: 0.01)")).toBe("Price not allowed — move it one tick");
    expect(orderErrorText("odd text")).toBe("odd text");
    expect(orderErrorText(err("odd message"))).toBe("odd message");
  });

  it.each([
    [{ side: "SELL", balance: 12_500_000, activeSum: 2_000_000, matchedSum: 500_000, orderAmount: 12_000_000 }, "Only 10.00 contracts free — cancel an order or size down"],
    [{ side: "BUY", balance: 1_234_567_000, activeSum: 1, orderAmount: 1 }, "Only $1,234.57 free — cancel an order or size down"],
    [{ side: "BUY", balance: 5, orderAmount: 1 }, undefined],
  ])("writes the free balance of %j", (args, text) => {
    expect(insufficientBalanceText(args)).toBe(text);
  });
});

describe("verdicts", () => {
  it.each<[string, unknown, boolean]>([
    ["a time-out", { isTimeout: true }, true],
    ["a lost answer", { code: "PLACE_ANSWER_LOST" }, true],
    ["status 524", { status: 524 }, true],
    ["status 500 naming 502 in its text", { status: 500, message: "status code 502" }, false],
    ["no status, text naming 504", { message: "Request failed with status code 504" }, true],
    ["an edge time-out page", { message: `${PAGE}<h1>Gateway time-out</h1>` }, true],
    ["a plain text", "status code 502", false],
  ])("%s is ambiguous: %s", (_, error, expected) => {
    expect(isAmbiguousOrderResult(error)).toBe(expected);
  });

  it("builds the lost-answer error from its cause", () => {
    const cause = Object.assign(new Error("order placement timed out after 15000ms"), { isTimeout: true, statusCode: 504 });
    const e = lostAnswerError(cause);
    expect(e).toMatchObject({ message: "Order not confirmed — check your open orders", code: "PLACE_ANSWER_LOST", answerLost: true, name: "TimeoutError", isTimeout: true, status: 504, cause });
  });

  it.each<[unknown, number | undefined, string]>([
    [{ status: "LIVE", size_remaining: "0" }, 0, "not-live"],
    [{ status: "delayed" }, undefined, "live"],
    [{ original_size: "10", size_matched: "4" }, 6, "live"],
    [{ status: "CANCELED", size_remaining: 5 }, 5, "not-live"],
    [{ size_remaining: -2 }, 0, "not-live"],
    [{ status: "matched" }, undefined, "unknown"],
  ])("order %j remains %s and is %s", (order, remaining, verdict) => {
    expect(remainingSizeOf(order)).toBe(remaining);
    expect(orderStatusVerdict(order)).toBe(verdict);
  });

  it.each<[unknown, string]>([
    [null, "unknown"],
    [{ error: "order not found", status: 400 }, "gone"],
    [{ error: "whatever", status: 404 }, "gone"],
    [{ error: "server busy" }, "unknown"],
    [{ status: "CANCELED" }, "cancelled"],
    [{ status: "live", size_remaining: "3" }, "live"],
    [{ status: "matched", original_size: "3", size_matched: "3" }, "filled"],
  ])("cancel re-read %j is %s", (answer, verdict) => {
    expect(cancelVerdict(answer)).toBe(verdict);
  });

  it("knows which cancel verdicts end the story", () => {
    expect((["cancelled", "filled", "gone", "live", "unknown"] as const).map(isTerminalCancelVerdict)).toEqual([true, true, true, false, false]);
  });
});
