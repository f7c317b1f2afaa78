// The venue refuses an order for lack of balance with the numbers it judged by. Such a refusal
// becomes an incident of a known form, which decides the message, whether the window's inventory
// is repaired and, for a sell refused with nothing reserved, whether the local trade ledger holds
// shares the venue no longer has; under strict conditions the ledger then gets one synthetic sell
// that brings it down to the venue's count.
import { isRecentlyPlacedOrder } from "../account/order-marks";
import { restingSellCommitment } from "../positions/close-planning";
import { currentWallet } from "../positions/context";
import { costBasisFromFills, lookupTakerCostRate } from "../positions/fees";
import { appendReconcileEntry, ledger } from "../positions/ledger";
import { lower, num, str, type Dict } from "../positions/types";

export const RECONCILE_COOLDOWN_MS = 10_000;
export const RECENT_BUY_MS = 60_000;
export const SELL_SHORTFALL = "sell-shortfall";

export type IncidentForm = "committed" | "fee-margin" | typeof SELL_SHORTFALL | "insufficient-balance" | "unparsed";

export interface ParsedBalanceRefusal {
  balance?: number;
  activeSum?: number;
  matchedSum?: number;
  orderAmount?: number;
  feeEstimate?: number;
  requiredTotal?: number;
}

export interface OrderContext {
  side: string;
  token: string;
  price?: number;
  size?: number;
  knownPositionShares?: number;
  autoCancelReservers?: boolean;
  marketId?: string;
  selectionId?: string;
  runner?: Dict | null;
  marketRunners?: Dict[];
  at: number;
}

export interface BalanceIncident {
  id: string;
  form: IncidentForm;
  wantsRepair: boolean;
  parsed: ParsedBalanceRefusal;
  order: { side: string; token: string; price?: number; size?: number; marketId?: string; selectionId?: string };
}

const REPAIR_FORMS: ReadonlySet<IncidentForm> = new Set(["committed", SELL_SHORTFALL, "unparsed"]);

// The per-window context and counters.
let lastContext: OrderContext | null = null;
let counter = 0;
const cooldowns = new Map<string, number>();

export function recordOrderContext(context: OrderContext): void {
  lastContext = { ...context };
}
export const lastOrderContext = (): OrderContext | null => lastContext;

export function resetBalanceIncidentsForTest(): void {
  lastContext = null;
  counter = 0;
  cooldowns.clear();
}

const textOf = (error: unknown): string =>
  typeof error === "string" ? error : typeof (error as { message?: unknown })?.message === "string" ? (error as { message: string }).message : "";

const numberAfter = (text: string, label: RegExp): number | undefined => {
  const m = label.exec(text);
  return m?.[1] !== undefined && m[1] !== "" && Number.isFinite(Number(m[1])) ? Number(m[1]) : undefined;
};

export function parseBalanceRefusalNumbers(error: unknown): ParsedBalanceRefusal | null {
  const text = textOf(error);
  if (!/balance is not enough|sum of matched orders/i.test(text)) return null;
  const out: ParsedBalanceRefusal = {};
  const put = (key: keyof ParsedBalanceRefusal, value: number | undefined) => {
    if (value !== undefined) out[key] = value;
  };
  put("balance", numberAfter(text, /\bbalance:\s*([\d.]+)/i));
  put("activeSum", numberAfter(text, /sum of active orders:\s*([\d.]+)/i));
  put("matchedSum", numberAfter(text, /sum of matched orders:\s*([\d.]+)/i));
  put("orderAmount", numberAfter(text, /order amount[^:]*:\s*([\d.]+)/i));
  put("feeEstimate", numberAfter(text, /fee estimate:\s*([\d.]+)/i));
  put("requiredTotal", numberAfter(text, /required total:\s*([\d.]+)/i));
  return out;
}

function formOf(p: ParsedBalanceRefusal, side: string): IncidentForm {
  if (num(p.activeSum) > 0 || num(p.matchedSum) > 0) return "committed";
  if (p.feeEstimate !== undefined || p.requiredTotal !== undefined) return "fee-margin";
  const usable = p.activeSum !== undefined || p.matchedSum !== undefined || (p.balance !== undefined && p.orderAmount !== undefined);
  if (!usable) return "unparsed";
  return str(side).toUpperCase() === "SELL" ? SELL_SHORTFALL : "insufficient-balance";
}

const nextId = (now: number) => `di-${now.toString(36)}-${++counter}`;

function incidentOf(parsed: ParsedBalanceRefusal, context: OrderContext | null, now: number): BalanceIncident {
  const side = str(context?.side).toUpperCase();
  const form = formOf(parsed, side);
  return {
    id: nextId(now),
    form,
    wantsRepair: REPAIR_FORMS.has(form),
    parsed,
    order: { side, token: str(context?.token), price: context?.price, size: context?.size, marketId: context?.marketId, selectionId: context?.selectionId },
  };
}

// An incident for a balance refusal, with the order of the last context; nothing otherwise.
export function makeBalanceIncident(error: unknown, context: OrderContext | null = lastContext, now = Date.now()): BalanceIncident | null {
  const parsed = parseBalanceRefusalNumbers(error);
  return parsed ? incidentOf(parsed, context, now) : null;
}

// The incident of a sell the order layer vetoed because the venue's settled shares fall short.
export function vetoIncident(args: { requestedShares: number; venueShares: number; context: OrderContext | null; now?: number }): BalanceIncident {
  const now = args.now ?? Date.now();
  const parsed: ParsedBalanceRefusal = { balance: Math.round(args.venueShares * 1_000_000), orderAmount: Math.round(args.requestedShares * 1_000_000) };
  return incidentOf(parsed, args.context ? { ...args.context, side: "SELL", size: args.requestedShares } : null, now);
}

export interface ReconcileDeps {
  wallet?: string;
  now?: number;
}

// Brings the ledger down to the venue's share count for a sell-shortfall incident. Answers whether
// an entry was added or updated; every failed condition leaves the ledger alone.
export function reconcileLedgerForIncident(incident: BalanceIncident, context: OrderContext | null = lastContext, deps: ReconcileDeps = {}): boolean {
  try {
    const now = deps.now ?? Date.now();
    const { parsed, order } = incident;
    if (str(order.side).toUpperCase() !== "SELL") return false;
    if (num(parsed.activeSum) > 0 || num(parsed.matchedSum) > 0) return false;
    if (parsed.balance === undefined || parsed.orderAmount === undefined) return false;
    const venueShares = parsed.balance / 1_000_000;
    const orderShares = parsed.orderAmount / 1_000_000;
    const runner = context?.runner;
    if (!runner) return false;
    const token = order.token || str(context?.token);
    if (!token) return false;
    const size = num(order.size);
    if (!(size > 0) || Math.abs(size - orderShares) > Math.max(0.5, 0.02 * size)) return false;
    const last = cooldowns.get(token);
    if (last !== undefined && now - last < RECONCILE_COOLDOWN_MS) return false;
    const wallet = lower(deps.wallet ?? currentWallet());
    const marketKey = lower(runner.conditionId || context?.marketId || order.marketId);
    if (!wallet || !marketKey) return false;
    const entries = ledger.getEntries({ wallet, marketKey }).filter((e) => e.tokenId === token);
    const takerCostRate = lookupTakerCostRate(runner.conditionId, context?.marketId, token);
    const basis = costBasisFromFills(entries, { takerCostRate });
    if (entries.some((e) => e.side === "BUY" && e.lifecycleStatus !== "failed" && now - num(e.ts) < RECENT_BUY_MS)) return false;
    if (isRecentlyPlacedOrder(token, now)) return false;
    const excess = basis.shares - venueShares;
    if (!(excess > 1)) return false;
    const resting = restingSellCommitment({ runnerData: runner, marketRunners: context?.marketRunners ?? [], sellTokenId: token, includeRecentlyCancelled: true });
    if (resting.committed > 1) return false;
    const result = appendReconcileEntry({ wallet, conditionId: marketKey, tokenId: token, size: excess, avgEntry: basis.avgCost, incidentId: incident.id }, now);
    const changed = num(result.added) > 0 || num(result.updated) > 0;
    if (changed) cooldowns.set(token, now);
    return changed;
  } catch (e) {
    console.error("[balanceIncident] reconcile threw:", e instanceof Error ? e.message : String(e));
    return false;
  }
}
