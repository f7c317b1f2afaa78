// A scripted order layer for the bet service's tests: each placement answers from `answers` in
// turn (an answer, a promise of one, or an error to throw), else with a full match; order reads
// answer from `orders`, else as a live order. The service is built over it with a toast spy and a
// delivery that records every stream-data text.
import { vi } from "vitest";
import type { BetService, BetServiceOptions } from "../live/bet-service-api";
import type { BetServiceDeps } from "../live/bet-service";
import { createOrderRegistry } from "../live/order-registry";

export type ScriptedOrder = { tokenId: string; side: string; price: number; size: number; [k: string]: unknown };
export type ScriptedAnswer = Record<string, unknown> | Promise<Record<string, unknown>> | Error;

export function scriptedOrderLayer(
  makeBetService: (options: BetServiceOptions, deps?: BetServiceDeps) => BetService,
  settings: Record<string, unknown> = {},
) {
  const placed: ScriptedOrder[] = [];
  const answers: ScriptedAnswer[] = [];
  const orders = new Map<string, Record<string, unknown>>();
  const sent: string[] = [];
  let next = 1;
  const layer = {
    placeBet: vi.fn(async (o: ScriptedOrder) => {
      placed.push(o);
      const scripted = answers.shift();
      if (scripted instanceof Error) throw scripted;
      const id = `p${next++}`;
      const full = { status: "matched", makingAmount: String(o.side === "SELL" ? o.size : o.size * o.price), takingAmount: String(o.side === "SELL" ? o.size * o.price : o.size) };
      return { _signedSize: o.size, ...(scripted ? await scripted : full), orderId: id };
    }),
    cancelBet: vi.fn(async ({ orderId }: { orderId: string }) => ({ success: true, orderId, canceled: [orderId] })),
    cancelBetsBatch: vi.fn(async ({ orderIds }: { orderIds: string[] }) => ({ success: true, canceled: orderIds, not_canceled: {} })),
    getOrder: vi.fn(async ({ orderId }: { orderId: string }) => orders.get(orderId) ?? { status: "LIVE", original_size: "10", size_matched: "0" }),
    replaceBet: vi.fn(),
    warmOrderPlacementCaches: vi.fn(async () => {}),
  };
  const toast = { info: vi.fn(), success: vi.fn(), error: vi.fn() };
  const service = makeBetService(
    { apiCreds: {}, walletAddress: "0xw", tradingAuth: {}, makeBetRequests: (() => layer) as never, toast, settings: { global: {}, ...settings } },
    { delivery: { publishLocal: (t) => void sent.push(t), inject: async () => null }, registry: () => createOrderRegistry() },
  );
  const frames = () => sent.flatMap((t) => t.split("\r\n").filter(Boolean).map((f) => JSON.parse(f) as Record<string, string>));
  return { layer, placed, answers, orders, toast, service, frames };
}
