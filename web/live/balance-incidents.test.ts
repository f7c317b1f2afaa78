import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearOrderMarks, markRecentlyPlaced } from "../account/order-marks";
import { setWalletAddress } from "../positions/context";
import { ledger } from "../positions/ledger";
import { makeBalanceIncident, reconcileLedgerForIncident, resetBalanceIncidentsForTest, type OrderContext } from "./balance-incidents";

const WALLET = "0x00000000000000000000000000000000000000aa";
let seq = 0;
let token = "";
let condition = "";
const NOW = 1_800_000_000_000;

const refusal = ({ balance = 4_000_000, amount = 10_000_000, active = 0, matched = 0 } = {}) =>
  `not enough balance / allowance: the balance is not enough -> balance: ${balance}, sum of matched orders: ${matched}, sum of active orders: ${active}, order amount: ${amount}`;
const context = (extra: Partial<OrderContext> = {}): OrderContext => ({
  side: "SELL",
  token,
  price: 0.5,
  size: 10,
  marketId: "m1",
  selectionId: "s1",
  runner: { selectionId: "s1", conditionId: condition, backRoute: { tokenId: token }, layRoute: { tokenId: `${token}9` } },
  marketRunners: [],
  at: NOW,
  ...extra,
});
const buy = (size: number, ts: number, id = `t${++seq}`) => ({ tradeId: id, tokenId: token, side: "BUY" as const, size, rawPrice: 0.5, ts, lifecycleStatus: "mined" as const });
const entries = () => ledger.getEntries({ wallet: WALLET, marketKey: condition }).filter((e) => e.tokenId === token);

beforeEach(() => {
  token = `77${++seq}`;
  condition = `0xcond${seq}`;
  setWalletAddress(WALLET);
  resetBalanceIncidentsForTest();
  clearOrderMarks();
  vi.spyOn(Date, "now").mockReturnValue(NOW);
});
afterEach(() => vi.restoreAllMocks());

describe("balance-refusal incidents", () => {
  it.each([
    ["a sell refused with nothing reserved", "SELL", refusal(), "sell-shortfall", true],
    ["a buy refused with nothing reserved", "BUY", refusal(), "insufficient-balance", false],
    ["a refusal with an active sum", "SELL", refusal({ active: 3_000_000 }), "committed", true],
    ["a refusal naming the fee estimate", "BUY", "the balance is not enough -> balance: 1, fee estimate: 2, required total: 5", "fee-margin", false],
    ["a refusal without numbers", "SELL", "the balance is not enough", "unparsed", true],
  ])("files %s as its form", (_, side, text, form, repair) => {
    const incident = makeBalanceIncident(new Error(text), context({ side }), NOW);
    expect(incident).toMatchObject({ form, wantsRepair: repair, order: { side, token, size: 10 } });
    expect(incident!.id).toMatch(/^di-[0-9a-z]+-\d+$/);
  });

  it("is no incident for other refusals", () => {
    expect(makeBalanceIncident(new Error("invalid price (0.401)"), context(), NOW)).toBeNull();
  });
});

describe("ledger reconcile", () => {
  it("appends one sell of the excess, and nothing for a second identical refusal within 10 s", () => {
    ledger.append({ wallet: WALLET, marketKey: condition, entries: [buy(9, NOW - 120_000)] });
    const first = makeBalanceIncident(refusal(), context(), NOW)!;
    expect(reconcileLedgerForIncident(first, context(), { now: NOW })).toBe(true);
    expect(entries().filter((e) => e.side === "SELL")).toEqual([
      expect.objectContaining({ tradeId: `reconcile-${token}-${first.id}`, size: 5, rawPrice: 0.5, _source: "inferred-reconcile" }),
    ]);
    // Another old buy brings the excess back; the cool-down still holds it off for 10 s.
    ledger.append({ wallet: WALLET, marketKey: condition, entries: [buy(3, NOW - 110_000)] });
    const again = makeBalanceIncident(refusal(), context(), NOW + 9_000)!;
    expect(reconcileLedgerForIncident(again, context(), { now: NOW + 9_000 })).toBe(false);
    expect(reconcileLedgerForIncident(again, context(), { now: NOW + 10_500 })).toBe(true);
    expect(entries().filter((e) => e.side === "SELL")).toHaveLength(2);
  });

  it.each([
    ["an order amount more than 2 % off the order's size", { amount: 12_000_000 }, {}, () => {}],
    ["an active sum", { active: 3_000_000 }, {}, () => {}],
    ["a buy younger than a minute", {}, {}, () => ledger.append({ wallet: WALLET, marketKey: condition, entries: [buy(1, NOW - 30_000)] })],
    ["a cancel just sent on the token", {}, {}, () => markRecentlyPlaced(token, NOW)],
    ["a ledger within one share of the venue", { balance: 8_500_000 }, {}, () => {}],
    ["no runner in the last order", {}, { runner: null }, () => {}],
  ])("leaves the ledger alone for %s", (_, numbers, ctx, arrange) => {
    ledger.append({ wallet: WALLET, marketKey: condition, entries: [buy(9, NOW - 120_000)] });
    arrange();
    const incident = makeBalanceIncident(refusal(numbers), context(ctx), NOW)!;
    expect(reconcileLedgerForIncident(incident, context(ctx), { now: NOW })).toBe(false);
    expect(entries().filter((e) => e.side === "SELL")).toEqual([]);
  });
});
