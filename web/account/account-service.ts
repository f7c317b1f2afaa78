// What the screens ask about the signed-in wallet: funds, positions, activity, trades, taker tier
// and automatic redemption. Three sources: the venue's data API, the venue's order API through
// the authenticated trading client, and Polygon JSON-RPC endpoints for token balances read
// straight from the chain. The endpoints are ranked by recent failures; the sign-in flow's chain
// reads share that ranking.
import { createPublicClient, formatUnits, http, parseAbi, type PublicClient } from "viem";
import { polygon } from "viem/chains";
import { dispatchWindowEvent } from "../platform/egress-events";
import { isReadBackoffActive, isStanddownActive } from "./order-marks";
import {
  activityEndpoint,
  approvalsEndpoint,
  positionsEndpoint,
  tradesEndpoint,
  valueEndpoint,
  type CatalogueEntry,
  type ListWithCursor,
} from "./rest-catalogue";
import { createAuthenticatedClobClient, normalizeApiCreds } from "./trading-client";
import { NEW_COLLATERAL_TOKEN, USDC_E_TOKEN } from "./trading-constants";
import { LIVE_RELAY_BASE_URL, httpRequest, relayFetch } from "./venue-http";
import { RPC_ENDPOINTS, clearRpcPenaltiesForTest, clearRpcPenalty, penalizeRpcEndpoint, rankRpcEndpoints } from "./rpc-endpoints";

type Rec = Record<string, unknown>;
const asRec = (v: unknown): Rec | null => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : null);

// ---- endpoints and their ranking ---------------------------------------------------------------

export { RPC_ENDPOINTS, RPC_PENALTY_MS, clearRpcPenalty, penalizeRpcEndpoint, rankRpcEndpoints } from "./rpc-endpoints";
export const RPC_TIMEOUT_MS = 2_500;
export const RPC_COOLDOWN_MS = 60_000;

const readers = new Map<string, { client: PublicClient; coolUntil: number }>();

export function withRpcTimeout<T>(promise: Promise<T>, ms = RPC_TIMEOUT_MS): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`Polygon RPC did not answer within ${ms} ms`)), ms);
    promise.then(
      (v) => (clearTimeout(timer), resolve(v)),
      (e) => (clearTimeout(timer), reject(e)),
    );
  });
}

export function rpcClient(endpoint: string): PublicClient {
  let reader = readers.get(endpoint);
  if (!reader) {
    reader = {
      client: createPublicClient({ chain: polygon, transport: http(endpoint, { timeout: RPC_TIMEOUT_MS, retryCount: 0 }) }) as PublicClient,
      coolUntil: 0,
    };
    readers.set(endpoint, reader);
  }
  return reader.client;
}

const COOLDOWN_TEXT = ["401", "429", "rate limit", "unauthorized", "forbidden", "could not detect network"];

export function isThrottleFailure(error: unknown): boolean {
  const e = error as { status?: unknown; message?: unknown } | null;
  if (typeof e?.status === "number" && [401, 403, 429].includes(e.status)) return true;
  const message = String(e?.message ?? error ?? "").toLowerCase();
  return COOLDOWN_TEXT.some((t) => message.includes(t));
}

const ERC20 = parseAbi(["function balanceOf(address) view returns (uint256)"]);

export async function readTokenBalance(
  { walletAddress, tokenAddress, decimals = 6 }: { walletAddress?: string | null; tokenAddress?: string | null; decimals?: number },
  { now = Date.now }: { now?: () => number } = {},
): Promise<number | null> {
  if (!walletAddress || !tokenAddress) return null;
  for (const endpoint of rankRpcEndpoints(RPC_ENDPOINTS, now())) {
    const client = rpcClient(endpoint);
    const reader = readers.get(endpoint)!;
    if (reader.coolUntil > now()) continue;
    try {
      const raw = await withRpcTimeout(
        client.readContract({ address: tokenAddress as `0x${string}`, abi: ERC20, functionName: "balanceOf", args: [walletAddress as `0x${string}`] }),
      );
      clearRpcPenalty(endpoint);
      const n = Number(formatUnits(raw, decimals));
      return Number.isFinite(n) ? n : null;
    } catch (e) {
      penalizeRpcEndpoint(endpoint, now());
      if (isThrottleFailure(e) || isThrottleFailure((e as { cause?: unknown })?.cause)) reader.coolUntil = now() + RPC_COOLDOWN_MS;
    }
  }
  return null;
}

export const readNewCollateralBalance = (walletAddress?: string | null) => readTokenBalance({ walletAddress, tokenAddress: NEW_COLLATERAL_TOKEN });
export const readUsdcEBalance = (walletAddress?: string | null) => readTokenBalance({ walletAddress, tokenAddress: USDC_E_TOKEN });

export function baseUnitsToNumber(value: unknown, decimals = 6): number | null {
  const t = String(value ?? "").trim();
  if (!t) return null;
  const finite = (n: number) => (Number.isFinite(n) ? n : null);
  if (t.includes(".")) return finite(Number(t));
  const m = /^(-?)(\d+)$/.exec(t);
  if (!m) return finite(Number(t));
  const digits = m[2]!.padStart(decimals + 1, "0");
  const whole = digits.slice(0, digits.length - decimals);
  const fraction = digits.slice(digits.length - decimals).replace(/0+$/, "");
  return finite(Number(`${m[1]}${whole}${fraction ? `.${fraction}` : ""}`));
}

// ---- marked lists --------------------------------------------------------------------------

export type MarkedList<T = Rec> = T[] & { readonly errored?: boolean };

export function erroredList<T = Rec>(): MarkedList<T> {
  const list: T[] = [];
  Object.defineProperty(list, "errored", { value: true, enumerable: false });
  return list as MarkedList<T>;
}

export const isErroredList = (list: unknown): boolean => Array.isArray(list) && (list as MarkedList).errored === true;

// ---- funds ---------------------------------------------------------------------------------

export interface TradingAuthLike {
  signerAddress?: string | null;
  funderAddress?: string | null;
  signatureType?: number;
  walletAddress?: string | null;
}

interface Reads {
  walletAddress: string;
  apiCreds: unknown;
  tradingAuth: TradingAuthLike | null;
}

async function read<R>(entry: CatalogueEntry<Rec, R>, params: Rec, signal?: AbortSignal) {
  const spec = entry.get(params);
  const answer = await httpRequest(spec.url, { method: spec.method, headers: spec.headers, signal });
  return { status: answer?.status ?? 0, parsed: answer && answer.status === 200 ? entry.parse(answer.data) : null };
}

export async function readClobCollateral({ walletAddress, apiCreds, tradingAuth }: Reads): Promise<{ collateralBalance: number | null; availableBalance: number | null } | null> {
  if (!tradingAuth?.signerAddress) return null;
  if (isStanddownActive() || isReadBackoffActive()) {
    dispatchWindowEvent("pm-standdown-skip");
    return null;
  }
  try {
    const { client } = await createAuthenticatedClobClient({
      apiCreds: normalizeApiCreds(apiCreds),
      signatureType: tradingAuth.signatureType,
      funderAddress: tradingAuth.funderAddress || walletAddress,
    });
    const answer = asRec(await (client.getBalanceAllowance as (p: unknown) => Promise<unknown>).call(client, { asset_type: "COLLATERAL" }));
    const value = baseUnitsToNumber(answer?.balance);
    return { collateralBalance: value, availableBalance: value };
  } catch {
    return null;
  }
}

export async function readRedeemableValue({ walletAddress }: { walletAddress: string }): Promise<number> {
  let sum = 0;
  let cursor: string | undefined;
  try {
    for (let page = 0; page < 10; page++) {
      const { status, parsed } = await read(positionsEndpoint, {
        userAddress: walletAddress, status: "REDEEMABLE", filterType: "TOKENS", filterAmount: 1, sortBy: "CURRENT_VALUE", sortDirection: "DESC", limit: 500, cursor,
      });
      if (status !== 200 || !parsed) return 0;
      for (const p of parsed) sum += Number(p.currentValue) || 0;
      const last = parsed.at(-1);
      if (!parsed.nextCursor || !(Number(last?.currentValue) > 0)) break;
      cursor = parsed.nextCursor;
    }
    return sum;
  } catch {
    return 0;
  }
}

export interface AccountFunds {
  availableToBetBalance: number | null;
  collateralBalance: number | null;
  cashBalance: number | null;
  pusdBalance: number | null;
  usdcEBalance: number | null;
  positionsValue: number | null;
  redeemableValue: number;
  portfolioValue: number | null;
  currencyCode: "USDC";
  exposure: 0;
  retainedCommission: 0;
  exposureLimit: -1;
  walletAddress: string;
  _balanceStale?: true;
  _balanceStaleAgeMs?: number;
  _positionsValueStale?: true;
}

const numberOrNull = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

export async function readAccountFunds(reads: Reads): Promise<AccountFunds> {
  try {
    const [value, clob, newColl, usdcE, redeemable] = await Promise.all([
      read(valueEndpoint, { userAddress: reads.walletAddress }).catch(() => ({ status: 0, parsed: null })),
      readClobCollateral(reads),
      readNewCollateralBalance(reads.walletAddress),
      readUsdcEBalance(reads.walletAddress),
      readRedeemableValue(reads),
    ]);
    const v = value.status === 200 ? numberOrNull(Number(value.parsed?.value)) : null;
    const cash = newColl ?? clob?.collateralBalance ?? null;
    return {
      availableToBetBalance: clob?.availableBalance ?? clob?.collateralBalance ?? cash ?? v,
      collateralBalance: clob?.collateralBalance ?? null,
      cashBalance: cash,
      pusdBalance: newColl ?? null,
      usdcEBalance: usdcE ?? null,
      positionsValue: v,
      redeemableValue: typeof redeemable === "number" && Number.isFinite(redeemable) ? redeemable : 0,
      portfolioValue: v,
      currencyCode: "USDC",
      exposure: 0,
      retainedCommission: 0,
      exposureLimit: -1,
      walletAddress: reads.walletAddress,
    };
  } catch (e) {
    throw new Error(`Could not read the account funds: ${e instanceof Error ? e.message : String(e)}`, { cause: e });
  }
}

const BALANCE_FIELDS = ["availableToBetBalance", "collateralBalance", "cashBalance", "pusdBalance", "usdcEBalance"] as const;

// ---- auto-redeem and tiers ------------------------------------------------------------------

export const AUTO_REDEEM_STATE = Object.freeze({ ON: "on", OFF: "off", PARTIAL: "partial", UNKNOWN: "unknown" } as const);
export type AutoRedeemState = (typeof AUTO_REDEEM_STATE)[keyof typeof AUTO_REDEEM_STATE];
export const AUTO_REDEEM_SPENDER_PREFIX = "0xa1200000";

export function autoRedeemStateOf(answer: unknown, wallet?: string | null): AutoRedeemState {
  const data = asRec(asRec(answer)?.data);
  if (!data || !Array.isArray(data.contracts)) return AUTO_REDEEM_STATE.UNKNOWN;
  const owner = typeof data.address === "string" ? data.address.trim() : "";
  if (wallet && owner && wallet.toLowerCase() !== owner.toLowerCase()) return AUTO_REDEEM_STATE.UNKNOWN;
  const all = data.contracts
    .map(asRec)
    .filter((c): c is Rec => !!c && String(c.feature ?? "").trim().toLowerCase() === "auto-redeem" && typeof c.approved === "boolean");
  const preferred = all.filter((c) => String(c.spender ?? "").trim().toLowerCase().startsWith(AUTO_REDEEM_SPENDER_PREFIX));
  const candidates = preferred.length ? preferred : all;
  if (!candidates.length) return AUTO_REDEEM_STATE.UNKNOWN;
  const approved = candidates.filter((c) => c.approved === true).length;
  if (approved === candidates.length) return AUTO_REDEEM_STATE.ON;
  return approved === 0 ? AUTO_REDEEM_STATE.OFF : AUTO_REDEEM_STATE.PARTIAL;
}

export function shouldSuggestAutoRedeem({ redeemableValue, state }: { redeemableValue: unknown; state: AutoRedeemState }): boolean {
  return typeof redeemableValue === "number" && redeemableValue > 0 && (state === AUTO_REDEEM_STATE.OFF || state === AUTO_REDEEM_STATE.PARTIAL);
}

export const TAKER_TIERS = Object.freeze(
  [
    [0, "None", 0, 0, 0],
    [1, "Bronze", 2_000, 3, 10],
    [2, "Silver", 20_000, 8, 50],
    [3, "Gold", 200_000, 18, 250],
    [4, "Platinum", 1_000_000, 32, 1_500],
    [5, "Diamond", 4_000_000, 44, 7_500],
    [6, "Obsidian", 10_000_000, 50, 25_000],
  ].map(([tier, name, threshold, rebate, bonus]) => Object.freeze({ tier, name, threshold, rebate, bonus })),
) as ReadonlyArray<{ tier: number; name: string; threshold: number; rebate: number; bonus: number }>;
export const MAX_TAKER_TIER = TAKER_TIERS.length - 1;

export function pickTierRecord(answer: unknown, wallet: string): Rec | null {
  const list = Array.isArray(answer) ? answer : Array.isArray(asRec(answer)?.tiers) ? (asRec(answer)!.tiers as unknown[]) : [answer];
  const records = list.map(asRec).filter((r): r is Rec => !!r && (typeof r.tier === "number" || typeof r.tierLevel === "number"));
  const own = records.find((r) => typeof r.address === "string" && r.address.toLowerCase() === wallet.toLowerCase());
  if (own) return own;
  return records.length === 1 && records[0]!.address === undefined ? records[0]! : null;
}

// ---- the service ----------------------------------------------------------------------------

export function makeAccountService({
  walletAddress,
  apiCreds,
  tradingAuth,
  now = Date.now,
}: {
  walletAddress: string;
  apiCreds?: unknown;
  tradingAuth?: TradingAuthLike | null;
  locale?: string;
  now?: () => number;
}) {
  const reads: Reads = { walletAddress, apiCreds, tradingAuth: tradingAuth ?? null };
  let lastGood: { funds: AccountFunds; at: number } | null = null;

  const list = async (entry: CatalogueEntry<Rec, ListWithCursor | null>, params: Rec, signal?: AbortSignal): Promise<MarkedList> => {
    try {
      const { status, parsed } = await read(entry, { userAddress: walletAddress, ...params }, signal);
      return status === 200 && parsed ? parsed : erroredList();
    } catch {
      return erroredList();
    }
  };

  return {
    getAccountDetails: async () => ({ walletAddress, currencyCode: "USDC" }),

    async getAccountFunds(): Promise<AccountFunds> {
      let funds: AccountFunds;
      try {
        funds = await readAccountFunds(reads);
      } catch (e) {
        if (!lastGood) throw e;
        return { ...lastGood.funds, _balanceStale: true, _balanceStaleAgeMs: now() - lastGood.at };
      }
      if (funds.positionsValue === null && lastGood && lastGood.funds.positionsValue !== null)
        funds = { ...funds, positionsValue: lastGood.funds.positionsValue, portfolioValue: lastGood.funds.portfolioValue, _positionsValueStale: true };
      if (funds.collateralBalance !== null || funds.pusdBalance !== null) {
        lastGood = { funds, at: now() };
        return funds;
      }
      if (!lastGood) return funds;
      const kept: Partial<AccountFunds> = {};
      for (const f of BALANCE_FIELDS) (kept as Rec)[f] = lastGood.funds[f];
      return { ...funds, ...kept, _balanceStale: true, _balanceStaleAgeMs: now() - lastGood.at };
    },

    getAccountStatement: ({ cursor, limit = 50 }: { cursor?: string; limit?: number } = {}) =>
      list(activityEndpoint, { sortDirection: "DESC", cursor, limit }),
    getMarketActivity: ({ conditionIds, cursor, signal }: { conditionIds?: unknown; cursor?: string; signal?: AbortSignal } = {}) =>
      list(activityEndpoint, { conditionId: conditionIds, cursor, limit: 1000, sortDirection: "DESC" }, signal),
    getRewardActivity: ({ start, cursor }: { start?: number; cursor?: string } = {}) =>
      list(activityEndpoint, { type: ["MAKER_REBATE", "TAKER_REBATE", "REWARD", "REFERRAL_REWARD"].join(","), limit: 500, sortDirection: "ASC", start, cursor }),

    async getPositions(): Promise<MarkedList> {
      const all: Rec[] = [];
      let cursor: string | undefined;
      for (let page = 0; page < 20; page++) {
        let answer;
        try {
          answer = await read(positionsEndpoint, { userAddress: walletAddress, filterType: "TOKENS", filterAmount: 1, limit: 1000, cursor });
        } catch (e) {
          throw new Error(`Could not read the positions: ${e instanceof Error ? e.message : String(e)}`, { cause: e });
        }
        if (answer.status !== 200 || !answer.parsed) return erroredList();
        all.push(...answer.parsed);
        if (!answer.parsed.nextCursor) return all;
        cursor = answer.parsed.nextCursor;
      }
      return erroredList();
    },

    async getTrades({ limit = 50, cursor }: { limit?: number; cursor?: string } = {}): Promise<Rec[]> {
      try {
        const { status, parsed } = await read(tradesEndpoint, { userAddress: walletAddress, limit, cursor });
        return status === 200 ? (parsed ?? []) : [];
      } catch (e) {
        throw new Error(`Could not read the trades: ${e instanceof Error ? e.message : String(e)}`, { cause: e });
      }
    },

    async getTakerTier(): Promise<Rec | null> {
      if (!walletAddress) return null;
      try {
        const r = await relayFetch(`${LIVE_RELAY_BASE_URL}/tiers?address=${encodeURIComponent(walletAddress)}`);
        if (!r.ok) return null;
        return pickTierRecord(await r.json(), walletAddress);
      } catch {
        return null;
      }
    },

    async getAutoRedeemState(): Promise<AutoRedeemState> {
      if (!walletAddress) return AUTO_REDEEM_STATE.UNKNOWN;
      try {
        const spec = approvalsEndpoint.get({ userAddress: walletAddress });
        const answer = await httpRequest(spec.url, { method: spec.method, headers: spec.headers });
        if (answer?.status !== 200) return AUTO_REDEEM_STATE.UNKNOWN;
        return autoRedeemStateOf(answer.data, walletAddress);
      } catch {
        return AUTO_REDEEM_STATE.UNKNOWN;
      }
    },

    getExchangeRates: async () => ({ USDC: 1 }),
    keepAliveToken: async () => {
      const c = asRec(apiCreds);
      return { status: "SUCCESS", token: (c?.apiKey as string) ?? (c?.key as string) ?? null };
    },
  };
}

export type AccountService = ReturnType<typeof makeAccountService>;

export function resetRpcStateForTest(): void {
  clearRpcPenaltiesForTest();
  readers.clear();
}
