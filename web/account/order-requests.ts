// The order request layer: the only page code that talks to the venue's order API about orders.
// For each order it checks readiness, the market's tick size and negative-risk flag, balance and
// allowance, has the venue's order client build, sign and post it, retries the few refusals a
// retry can cure and turns every other answer into an error the rejection map can classify.
import { emitOrderLatency } from "../platform/egress-events";
import { checkAnswer, isRateLimitedError, isTimeoutError, withDeadline } from "./deadline";
import { errorText } from "./error-facts";
import type { PositionsLink } from "./positions-link";
import { positionsLink } from "../positions/positions-link";
import { CONDITIONAL_V2, ORDER_VERSION_DEFAULT, ORDER_VERSION_V2_TOKEN, protocolOfToken } from "./protocol-v2";
import { armRateLimitCooldown, rateLimitCooldownState, setRateLimitIdentity } from "./rate-limit-cooldown";
import { clearCancelMarks, markOrderCancelled, markPendingCancel, markRecentlyPlaced } from "./order-marks";
import { cancelVerdict, classifyOrderError, isAmbiguousOrderResult, lostAnswerError, type CancelVerdict } from "./rejections";
import { DEFAULT_MIN_ORDER_SIZE } from "./trading-constants";
import { loadOrderClientLibrary } from "./venue-libraries";

export const ALLOWED_TICK_SIZES: readonly string[] = Object.freeze(["0.1", "0.01", "0.005", "0.0025", "0.001", "0.0001"]);
const FINER_GRIDS = [0.001, 0.0025];
const READ_MS = 4_000;
const ORDER_MS = 15_000;
const ALLOWANCE_BUDGET_MS = 2_000;
const ALLOWANCE_REREAD_MS = 400;
const ALLOWANCE_REREADS = 5;
const ALLOWANCE_COOLDOWN_MS = 10 * 60_000;
const BALANCE_FRESH_MS = 5_000;
const INFLIGHT_REUSE_MS = 30;
const AMBIGUOUS_BLOCK_MS = 20_000;
const SELL_DELTA_LIFE_MS = 15_000;
const RATE_RETRY_WAITS_MS = [150, 400];
const SELL_HOLD_RETRIES = 3;
const SELL_HOLD_WAIT_MS = 500;
const EPS = 1e-8;
const DELTA_EPS = 1e-6;

export const INCREMENT_UNCONFIRMED_TEXT =
  "Couldn't confirm this market's price increment, so nothing was placed. Please try again in a moment.";
export const TRY_AGAIN_TEXT = "Not placed — try again in a moment";
export const FEE_RATE_UNREADABLE_TEXT =
  "Could not read the current fee rate from Polymarket, so the order size could not be calculated safely. Nothing was placed. Try again in a moment.";

// What the layer needs of the venue's order client (the authenticated client of the trading
// client set-up). Answers of failed calls may be records with an error text.
export interface VenueOrderClient {
  createAndPostOrder(order: unknown, options: unknown, orderType?: unknown): Promise<unknown>;
  createAndPostMarketOrder(order: unknown, options: unknown, orderType?: unknown): Promise<unknown>;
  getBalanceAllowance(params: { asset_type: string; token_id?: string }): Promise<unknown>;
  updateBalanceAllowance(params: { asset_type: string; token_id?: string }): Promise<unknown>;
  getTickSize(tokenId: string): Promise<unknown>;
  getNegRisk(tokenId: string): Promise<unknown>;
  cancelOrder(payload: { orderID: string }): Promise<unknown>;
  cancelOrders(ids: string[]): Promise<unknown>;
  cancelMarketOrders(payload: { market?: string; asset_id?: string }): Promise<unknown>;
  cancelAll(): Promise<unknown>;
  getOrder(id: string): Promise<unknown>;
  getFeeRateBps?(tokenId: string): Promise<unknown>;
  getFeeExponent?(tokenId: string): Promise<unknown>;
  resolveVersion?(forceUpdate?: boolean): Promise<unknown>;
  ensureBuilderFeeRateCached?(builderCode?: string): Promise<unknown>;
  tickSizes?: Record<string, unknown>;
  negRisk?: Record<string, unknown>;
  feeRates?: Record<string, unknown>;
  feeInfos?: Record<string, unknown>;
  tokenConditionMap?: Record<string, unknown>;
  builderFeeRates?: Record<string, unknown>;
  builderConfig?: { builderCode?: string };
  signatureType?: number;
}

export interface TradingClientSource {
  createAuthenticatedClobClient(args: {
    apiCreds: unknown;
    signatureType: number;
    funderAddress: string;
    requireBuilderAuth?: boolean;
  }): Promise<{ client?: VenueOrderClient } | null | undefined>;
  clearAuthClientCache(): void;
}

export interface BetRequestsInput {
  apiCreds: unknown;
  walletAddress?: string;
  tradingAuth?: { signerAddress?: string; funderAddress?: string; signatureType?: number };
  identityConfirmed?: boolean;
}

export interface BetRequestsDeps {
  tradingClient: TradingClientSource;
  positions?: PositionsLink;
}

export interface PlaceBetInput {
  tokenId: string;
  side: string;
  price: number;
  size: number;
  orderType?: string;
  tickSize?: string;
  negRisk?: boolean;
  knownNegRisk?: boolean;
  expiration?: number;
  knownPositionShares?: number;
  feeRate?: number;
  // A sell refused against shares reserved by the user's own resting orders may cancel those
  // orders (all of the token's) and post again; the caller hears which reservers went and stayed.
  autoCancelReservers?: boolean;
  reserverOrderIds?: string[];
  onReserverCancelSettled?: (settled: { gone: string[]; live: string[] }) => void;
  // Keeps a refused sell at its full size while reserved shares are being released.
  holdFullSellSize?: boolean;
}

type Rec = Record<string, unknown>;
const asRec = (v: unknown): Rec | null => (v !== null && typeof v === "object" ? (v as Rec) : null);
// The wait the venue named, on the error or on the answer it was made from.
function retryAfterOf(e: unknown): unknown {
  const r = asRec(e);
  return r?.retryAfterMs ?? asRec(r?.sdkResult)?.retryAfterMs;
}
const idList = (v: unknown) => (Array.isArray(v) ? v.map((x) => String(x ?? "")) : []);
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function flagged(message: string, flags: Rec = {}): Error {
  return Object.assign(new Error(message), flags);
}

// ---- amounts ---------------------------------------------------------------------------------

// Moves the decimal point of a millionths text six places, without floating-point steps.
export function fromMillionths(text: string): number {
  const digits = text.replace(/^0+(?=\d)/, "").padStart(7, "0");
  const whole = digits.slice(0, -6);
  const frac = digits.slice(-6).replace(/0+$/, "");
  return Number(frac ? `${whole}.${frac}` : whole);
}

// A venue balance text: with a "." the number it spells; seven or more digits are millionths;
// six digits or fewer are ambiguous and taken as they stand.
export function parseBalanceText(value: unknown): { balance: number | undefined; ambiguous: boolean } {
  const text = typeof value === "number" ? String(value) : typeof value === "string" ? value.trim() : "";
  if (/^\d+\.\d*$/.test(text)) return { balance: Number(text), ambiguous: false };
  if (/^\d{7,}$/.test(text)) return { balance: fromMillionths(text), ambiguous: false };
  if (/^\d{1,6}$/.test(text)) return { balance: Number(text), ambiguous: text !== "0" };
  return { balance: undefined, ambiguous: false };
}

export function allowanceOf(value: unknown): number | undefined {
  return typeof value === "string" && /^\d+$/.test(value) ? fromMillionths(value) : undefined;
}

export function marketBuyAmount(size: number, price: number): number {
  return Math.max(1, Math.ceil((Math.round(size * price * 1_000_000) - 100) / 10_000)) / 100;
}

export function requiredAmount(side: string, orderType: string, size: number, price: number): number {
  if (side === "SELL") return size;
  if (orderType === "FOK" || orderType === "FAK") return marketBuyAmount(size, price);
  return price * size;
}

export function estimateTakerFee(shares: number, price: number, feeRate: number | undefined): number {
  if (!(shares > 0) || !(price > 0 && price < 1) || !(typeof feeRate === "number" && feeRate > 0)) return 0;
  return shares * feeRate * price * (1 - price);
}

export function floorShares(value: number): number {
  const clean = Math.round(value * 100_000) / 100_000;
  return Math.floor(clean * 100 + 1e-9) / 100;
}

const isOnCentGrid = (price: number) => price > 0 && price < 1 && Math.abs(price * 100 - Math.round(price * 100)) <= 1e-6;
const isOnGrid = (price: number, tick: number) => Math.abs(price / tick - Math.round(price / tick)) <= 1e-6;
const decimalsOf = (tick: string) => (tick.split(".")[1] ?? "").length;

export function orderFingerprint(o: {
  tokenId: unknown; side: unknown; price: unknown; size: unknown; orderType?: unknown; tickSize?: unknown; negRisk?: unknown; expiration?: unknown;
}): string {
  return JSON.stringify({
    tokenId: String(o.tokenId),
    side: String(o.side).toUpperCase(),
    price: Number(o.price),
    size: Number(o.size),
    orderType: String(o.orderType ?? "GTC").toUpperCase(),
    tickSize: typeof o.tickSize === "string" && o.tickSize.trim() ? o.tickSize.trim() : null,
    negRisk: typeof o.negRisk === "boolean" ? o.negRisk : null,
    expiration: o.expiration ?? null,
  });
}

export function orderIdOfAnswer(answer: unknown): string | undefined {
  const r = asRec(answer);
  if (!r) return undefined;
  for (const place of [r, asRec(r.data), asRec(r.result), asRec(r.order)]) {
    const id = place?.orderID ?? place?.orderId ?? place?.id;
    if (typeof id === "string" && id) return id;
  }
  return undefined;
}

// ---- window-wide state -------------------------------------------------------------------------

const ambiguousPlacements = new Map<string, number>();
const allowanceCooldowns = new Map<string, number>();
const sellDeltas = new Map<string, { delta: number; at: number }>();
const pinnedTicks = new WeakMap<object, Map<string, { tick: string; holders: number }>>();

export function clearAllowanceCooldowns(): void {
  allowanceCooldowns.clear();
}

export function resetOrderLayerStateForTest(): void {
  ambiguousPlacements.clear();
  allowanceCooldowns.clear();
  sellDeltas.clear();
}

function addSellDelta(token: string, delta: number, now: number): void {
  const entry = sellDeltas.get(token);
  const sum = (entry && now - entry.at < SELL_DELTA_LIFE_MS ? entry.delta : 0) + delta;
  if (Math.abs(sum) <= DELTA_EPS) sellDeltas.delete(token);
  else sellDeltas.set(token, { delta: sum, at: now });
}

function readSellDelta(token: string, now: number, venueBalance: number | undefined): number {
  const entry = sellDeltas.get(token);
  if (!entry) return 0;
  if (now - entry.at >= SELL_DELTA_LIFE_MS || (entry.delta > 0 && venueBalance !== undefined && venueBalance + EPS >= entry.delta)) {
    sellDeltas.delete(token);
    return 0;
  }
  return Math.max(0, entry.delta);
}

function pinTick(client: object, token: string, tick: string): () => void {
  const c = client as VenueOrderClient;
  c.tickSizes ??= {};
  c.tickSizes[token] = tick;
  let pins = pinnedTicks.get(client);
  if (!pins) pinnedTicks.set(client, (pins = new Map()));
  const pin = pins.get(token) ?? { tick, holders: 0 };
  pin.tick = tick;
  pin.holders++;
  pins.set(token, pin);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    pin.holders--;
    if (pin.holders <= 0) {
      pins.delete(token);
      if (c.tickSizes?.[token] === tick) delete c.tickSizes[token];
    }
  };
}

function evictTick(client: VenueOrderClient, token: string): void {
  if (client.tickSizes) delete client.tickSizes[token];
  pinnedTicks.get(client)?.delete(token);
}

// ---- the layer ---------------------------------------------------------------------------------

const ADDRESS = /^0x[0-9a-fA-F]{40}$/;

export function makeBetRequests(input: BetRequestsInput, deps: BetRequestsDeps) {
  const signerAddress = input.tradingAuth?.signerAddress;
  if (!signerAddress) return undefined;
  const funder = input.tradingAuth?.funderAddress || input.walletAddress || "";
  const signatureType = Number(input.tradingAuth?.signatureType ?? 0);
  const positions = deps.positions ?? positionsLink;
  const balances = new Map<string, { balance: number | undefined; allowances: Map<string, string>; at: number }>();
  const backgroundReads = new Map<string, Promise<unknown>>();
  const inFlight = new Map<string, { promise: Promise<unknown>; start: number }>();
  setRateLimitIdentity(funder);

  async function getClient(): Promise<VenueOrderClient> {
    if ([1, 2, 3].includes(signatureType) && (input.identityConfirmed === false || !ADDRESS.test(funder)))
      throw new Error("Still connecting — try again in a moment");
    const made = await deps.tradingClient.createAuthenticatedClobClient({
      apiCreds: input.apiCreds,
      signatureType,
      funderAddress: funder,
      requireBuilderAuth: true,
    });
    if (!made?.client) throw new Error("Trading not ready — try again");
    return made.client;
  }

  async function resolveOptions(
    client: VenueOrderClient,
    token: string,
    callerTick: string | undefined,
    callerNegRisk: boolean | undefined,
    knownNegRisk: boolean | undefined,
    price: number,
  ): Promise<{ tickSize: string; negRisk: boolean; assumed: boolean }> {
    let tick = typeof callerTick === "string" && callerTick.trim() ? callerTick.trim() : undefined;
    let assumed = false;
    const negRiskRead =
      typeof callerNegRisk === "boolean"
        ? null
        : withDeadline(() => client.getNegRisk(token), READ_MS, "neg-risk fetch").then(
            (v) => {
              if (typeof v !== "boolean" && client.negRisk) delete client.negRisk[token];
              return v;
            },
          );
    negRiskRead?.catch(() => {});
    if (!tick) {
      const pinned = pinnedTicks.get(client)?.get(token);
      if (pinned && client.tickSizes?.[token] === pinned.tick) {
        if (!isOnCentGrid(price)) throw flagged(INCREMENT_UNCONFIRMED_TEXT, { isTickSizeUnavailable: true });
        tick = pinned.tick;
        assumed = true;
      }
    }
    if (!tick) {
      try {
        tick = String(await withDeadline(() => client.getTickSize(token), READ_MS, "tick-size fetch"));
      } catch (e) {
        if (isOnCentGrid(price)) {
          tick = "0.01";
          assumed = true;
        } else if (isTimeoutError(e)) {
          throw Object.assign(new Error(TRY_AGAIN_TEXT, { cause: e }), { name: "TimeoutError", isTimeout: true });
        } else {
          throw flagged(INCREMENT_UNCONFIRMED_TEXT, { isTickSizeUnavailable: true, cause: e });
        }
      }
    }
    if (!ALLOWED_TICK_SIZES.includes(tick)) {
      if (!isOnCentGrid(price))
        throw new Error(`Unsupported market tick size (${tick || "unknown"}) for this order. Update the Polymarket order client.`);
      tick = "0.01";
    }
    let negRisk: boolean;
    if (typeof callerNegRisk === "boolean") negRisk = callerNegRisk;
    else {
      try {
        const v = await negRiskRead!;
        if (typeof v !== "boolean") throw flagged(TRY_AGAIN_TEXT, { isInvalidNegRiskShape: true });
        negRisk = v;
      } catch (e) {
        const timedOut = isTimeoutError(e);
        const badShape = !!asRec(e)?.isInvalidNegRiskShape;
        if ((timedOut || badShape) && typeof knownNegRisk === "boolean") negRisk = knownNegRisk;
        else if (timedOut) throw Object.assign(new Error(TRY_AGAIN_TEXT, { cause: e }), { name: "TimeoutError", isTimeout: true });
        else throw e;
      }
    }
    return { tickSize: tick, negRisk, assumed };
  }

  function assetTypeOf(token: string): string {
    return protocolOfToken(token) ? CONDITIONAL_V2 : "CONDITIONAL";
  }

  async function readBalance(client: VenueOrderClient, key: string, assetType: string, token: string | undefined, label: string) {
    const started = Date.now();
    const answer = checkAnswer(
      await withDeadline(
        () => client.getBalanceAllowance(token ? { asset_type: assetType, token_id: token } : { asset_type: assetType }),
        READ_MS,
        label,
      ),
      "Balance allowance fetch failed",
    );
    const r = asRec(answer) ?? {};
    const parsed = parseBalanceText(r.balance);
    const allowances = new Map<string, string>();
    const raw = asRec(r.allowances);
    if (raw) for (const [spender, v] of Object.entries(raw)) if (typeof v === "string") allowances.set(spender.toLowerCase(), v);
    if (typeof r.allowance === "string") allowances.set("*", r.allowance);
    balances.set(key, { balance: parsed.balance, allowances, at: started });
    if (token && parsed.balance !== undefined) {
      const shares = /^\d{1,6}$/.test(String(r.balance).trim()) ? Number(r.balance) / 1_000_000 : parsed.balance;
      positions.recordRestPosition(token, shares, "get", started);
    }
    return balances.get(key)!;
  }

  function backgroundReread(client: VenueOrderClient, key: string, assetType: string, token: string | undefined) {
    if (backgroundReads.has(key)) return;
    const read = readBalance(client, key, assetType, token, "balance revalidate")
      .catch(() => {})
      .finally(() => backgroundReads.delete(key));
    backgroundReads.set(key, read);
  }

  interface BalanceVerdict {
    key: string;
    allowances: Map<string, string>;
    requiredTotal: number;
    settledCut?: number;
    advisory: boolean;
  }

  async function balanceCheck(client: VenueOrderClient, o: Required<Pick<PlaceBetInput, "tokenId" | "price" | "size">> & PlaceBetInput & { side: string; orderType: string }): Promise<BalanceVerdict> {
    const sell = o.side === "SELL";
    const assetType = sell ? assetTypeOf(o.tokenId) : "COLLATERAL";
    const key = `${assetType}:${sell ? o.tokenId : ""}`;
    const required = requiredAmount(o.side, o.orderType, o.size, o.price);
    const fee = sell ? 0 : estimateTakerFee(o.size, o.price, o.feeRate);
    const total = required + fee;
    const deposit = signatureType === 3;
    if (!(required > 0)) return { key, allowances: new Map(), requiredTotal: total, advisory: false };

    let entry = balances.get(key);
    let fromVenue = false;
    if (entry && entry.balance !== undefined && entry.balance + EPS >= total) {
      if (Date.now() - entry.at > BALANCE_FRESH_MS) backgroundReread(client, key, assetType, sell ? o.tokenId : undefined);
    } else {
      try {
        entry = await readBalance(client, key, assetType, sell ? o.tokenId : undefined, "balance pre-check");
        fromVenue = true;
      } catch (e) {
        if (!isTimeoutError(e)) throw e;
        entry = undefined;
      }
    }
    const venue = entry?.balance;
    if (venue === undefined) return { key, allowances: entry?.allowances ?? new Map(), requiredTotal: total, advisory: false };

    let effective = venue;
    let veto: { venueShares: number } | undefined;
    if (sell) {
      effective += readSellDelta(o.tokenId, Date.now(), fromVenue ? venue : undefined);
      const known = o.knownPositionShares;
      if (typeof known === "number" && known > 0 && positions.hasRecentLedgerEntry(o.tokenId, Date.now())) effective = Math.max(effective, known);
      else if (effective + EPS < o.size && typeof known === "number" && known + EPS >= o.size) veto = { venueShares: venue };
    }
    let settledCut: number | undefined;
    let advisory = false;
    if (effective + EPS < required) {
      if (sell && veto) {
        const settled = floorShares(veto.venueShares);
        if (settled + EPS >= floorShares(o.size)) {
          // Settled shares cover the order after all.
        } else if (settled >= DEFAULT_MIN_ORDER_SIZE) settledCut = settled;
        else throw flagged(`Not sold — only ${settled.toFixed(2)} settled, retry shortly`, { pmClobAuthorityVeto: { token: o.tokenId, ...veto, requested: o.size } });
      } else if (sell) throw new Error("Not enough shares to sell");
      else if (deposit) advisory = true;
      else throw new Error("Not enough balance to place this order");
    } else if (!sell) {
      const unsettled = positions.recentOwnFills({ wallet: funder, now: Date.now() }).usd;
      const free = effective - unsettled;
      if (free + EPS < required && !deposit)
        throw flagged(`Only $${Math.max(0, free).toFixed(2)} free right now — retry shortly`, { code: "UNSETTLED_BUY_SPEND" });
      if (free + EPS >= required && free + EPS < total && !deposit) throw new Error("Not enough balance to cover the fee estimate for this order");
      if (deposit && free + EPS < total) advisory = true;
    }
    return { key, allowances: entry?.allowances ?? new Map(), requiredTotal: total, settledCut, advisory };
  }

  async function spenderOf(version: number, negRisk: boolean): Promise<string> {
    const config = (await loadOrderClientLibrary()).getContractConfig(137);
    if (version === 3) return config.exchangeV3;
    if (version === 2) return negRisk ? config.negRiskExchangeV2 : config.exchangeV2;
    return negRisk ? config.negRiskExchange : config.exchange;
  }

  const cooldownKeyOf = (assetType: string, spender: string) =>
    [funder, signatureType, assetType, spender].map((p) => String(p).trim().toLowerCase()).join("|");

  // Asks the venue to re-read the allowance, then watches for it to cover the total within the
  // budget. A spender not seen lifted cools down for 10 minutes. Answers whether it was lifted.
  async function refreshAllowance(client: VenueOrderClient, key: string, spender: string, assetType: string, token: string | undefined, total: number): Promise<boolean> {
    balances.delete(key);
    const started = Date.now();
    let lifted = false;
    try {
      await withDeadline(() => client.updateBalanceAllowance(token ? { asset_type: assetType, token_id: token } : { asset_type: assetType }), ALLOWANCE_BUDGET_MS, "allowance update");
    } catch (e) {
      if (!isTimeoutError(e)) throw e;
    }
    for (let reads = 0; reads < ALLOWANCE_REREADS; reads++) {
      const left = ALLOWANCE_BUDGET_MS - (Date.now() - started);
      if (left <= ALLOWANCE_REREAD_MS) break;
      await sleep(ALLOWANCE_REREAD_MS);
      try {
        const entry = await readBalance(client, key, assetType, token, "allowance re-index read");
        const now = allowanceOf(entry.allowances.get(spender.toLowerCase()));
        if (now !== undefined && now + EPS >= total) {
          lifted = true;
          break;
        }
      } catch {
        break;
      }
    }
    if (!lifted) allowanceCooldowns.set(cooldownKeyOf(assetType, spender), Date.now() + ALLOWANCE_COOLDOWN_MS);
    return lifted;
  }

  const coolingDown = (assetType: string, spender: string) => (allowanceCooldowns.get(cooldownKeyOf(assetType, spender)) ?? 0) > Date.now();

  async function allowanceCheck(client: VenueOrderClient, verdict: BalanceVerdict, spender: string, assetType: string, token: string | undefined) {
    const allowance = allowanceOf(verdict.allowances.get(spender.toLowerCase()));
    if (allowance === undefined || allowance + EPS >= verdict.requiredTotal || verdict.advisory) return;
    if (coolingDown(assetType, spender)) return;
    await refreshAllowance(client, verdict.key, spender, assetType, token, verdict.requiredTotal);
  }

  // Makes sure the client holds a usable builder fee rate; the library reads it to size orders.
  async function refreshBuilderFeeRate(client: VenueOrderClient, label: string): Promise<void> {
    const code = client.builderConfig?.builderCode;
    if (!code || /^0x0*$/.test(code)) return;
    const usable = (rate: unknown) => {
      const r = asRec(rate);
      return !!r && Number.isFinite(r.maker) && Number.isFinite(r.taker);
    };
    if (client.builderFeeRates && code in client.builderFeeRates && !usable(client.builderFeeRates[code])) delete client.builderFeeRates[code];
    try {
      await withDeadline(() => client.ensureBuilderFeeRateCached!(code), READ_MS, label);
    } catch (e) {
      throw flagged(FEE_RATE_UNREADABLE_TEXT, { cause: e });
    }
    if (!usable(client.builderFeeRates?.[code])) {
      if (client.builderFeeRates) delete client.builderFeeRates[code];
      throw new Error(FEE_RATE_UNREADABLE_TEXT);
    }
  }

  // Cancels the token's resting orders that reserve the shares a sell needs and settles what
  // became of each listed reserver. Answers whether the venue confirmed the cancel.
  async function cancelReservers(client: VenueOrderClient, o: PlaceBetInput): Promise<boolean> {
    const ids = [...new Set((o.reserverOrderIds ?? []).map((id) => String(id ?? "").trim()).filter((id) => id))];
    for (const id of ids) markPendingCancel(id);
    markRecentlyPlaced(o.tokenId);
    const verdicts = new Map<string, CancelVerdict | "live">();
    let confirmed = false;
    try {
      const answer = asRec(
        checkAnswer(await withDeadline(() => client.cancelMarketOrders({ asset_id: o.tokenId }), ORDER_MS, "reserver auto-cancel"), "Cancel failed"),
      ) ?? {};
      const notCanceled = answer.not_canceled;
      const refused = new Set(Array.isArray(notCanceled) ? notCanceled.map(String) : Object.keys(asRec(notCanceled) ?? {}));
      const canceled = new Set(idList(answer.canceled));
      confirmed = refused.size === 0;
      for (const id of ids) verdicts.set(id, refused.has(id) ? "live" : canceled.has(id) ? "cancelled" : "unknown");
    } catch (e) {
      const ambiguous = isAmbiguousOrderResult(e);
      for (const id of ids) verdicts.set(id, ambiguous ? "unknown" : "live");
    }
    await Promise.all(
      ids
        .filter((id) => verdicts.get(id) === "unknown")
        .map(async (id) => {
          try {
            verdicts.set(id, cancelVerdict(await withDeadline(() => client.getOrder(id), READ_MS, "order re-query")));
          } catch {
            // Stays unknown.
          }
        }),
    );
    const gone: string[] = [];
    const live: string[] = [];
    for (const id of ids) {
      const v = verdicts.get(id);
      if (v === "cancelled") markOrderCancelled(id);
      if (v === "cancelled" || v === "filled" || v === "gone") gone.push(id);
      else {
        clearCancelMarks(id);
        live.push(id);
      }
    }
    try {
      o.onReserverCancelSettled?.({ gone, live });
    } catch {
      // The caller's bookkeeping never costs the order.
    }
    return confirmed;
  }

  async function place(o: PlaceBetInput & { side: string; orderType: string }, fingerprint: string, version: number) {
    const releases: Array<() => void> = [];
    let balanceKey: string | undefined;
    try {
      const client = await getClient();
      const [opts, verdict] = await Promise.all([
        resolveOptions(client, o.tokenId, o.tickSize, o.negRisk, o.knownNegRisk, o.price),
        balanceCheck(client, o),
      ]);
      balanceKey = verdict.key;
      if (opts.assumed) releases.push(pinTick(client, o.tokenId, opts.tickSize));
      const sell = o.side === "SELL";
      const assetType = sell ? assetTypeOf(o.tokenId) : "COLLATERAL";
      const spender = await spenderOf(version, opts.negRisk);
      const negRiskAdapter = (await loadOrderClientLibrary()).getContractConfig(137).negRiskAdapter;
      await allowanceCheck(client, verdict, spender, assetType, sell ? o.tokenId : undefined);

      let { tickSize, negRisk } = opts;
      if (!isOnGrid(o.price, Number(tickSize))) {
        if (FINER_GRIDS.some((g) => isOnGrid(o.price, g))) {
          evictTick(client, o.tokenId);
          const again = await resolveOptions(client, o.tokenId, undefined, negRisk, o.knownNegRisk, o.price);
          if (again.assumed) releases.push(pinTick(client, o.tokenId, again.tickSize));
          tickSize = again.tickSize;
        }
        if (!isOnGrid(o.price, Number(tickSize))) throw flagged("Not placed — price not on this market's steps", { isOffTick: true });
      }

      const marketBuy = !sell && (o.orderType === "FOK" || o.orderType === "FAK");
      let size = verdict.settledCut ?? o.size;
      let triedPrice = false;
      let rateRetries = 0;
      let cut = false;
      let allowanceRetried = false;
      let holds = 0;
      let holding = !!o.holdFullSellSize;
      let autoCancelled = false;
      let answer: unknown;
      void refreshBuilderFeeRate(client, "builder fee rate").catch(() => {});
      for (;;) {
        const options = { tickSize, negRisk, version };
        const started = performance.now();
        try {
          const posted = marketBuy
            ? client.createAndPostMarketOrder(
                { tokenID: o.tokenId, side: "BUY", price: Number(o.price.toFixed(decimalsOf(tickSize))), amount: marketBuyAmount(size, o.price), orderType: o.orderType },
                options,
                o.orderType,
              )
            : client.createAndPostOrder(
                { tokenID: o.tokenId, side: o.side, price: o.price, size, ...(o.expiration !== undefined ? { expiration: o.expiration } : {}) },
                options,
                o.orderType,
              );
          answer = checkAnswer(await withDeadline(posted, ORDER_MS, "order placement"), "Order placement failed");
          emitOrderLatency(performance.now() - started, { side: o.side });
          break;
        } catch (raw) {
          let e = raw;
          const timedOut = isTimeoutError(e);
          if (timedOut) emitOrderLatency(performance.now() - started, { side: o.side, timedOut: true });
          const text = errorText(e);
          if (marketBuy && /condition ?id|market info/i.test(text)) e = Object.assign(new Error(TRY_AGAIN_TEXT, { cause: raw }), { status: asRec(raw)?.status });
          if (!timedOut && !triedPrice && /invalid price/i.test(text)) {
            triedPrice = true;
            evictTick(client, o.tokenId);
            const again = await resolveOptions(client, o.tokenId, undefined, negRisk, o.knownNegRisk, o.price);
            if (again.tickSize !== tickSize) {
              tickSize = again.tickSize;
              continue;
            }
          }
          if (!timedOut && isRateLimitedError(e) && rateRetries < RATE_RETRY_WAITS_MS.length) {
            const named = retryAfterOf(e);
            if (!(typeof named === "number" && named >= 1_000)) {
              await sleep(rateRetries === 0 && typeof named === "number" && named > 0 ? named : RATE_RETRY_WAITS_MS[rateRetries]!);
              rateRetries++;
              continue;
            }
          }
          const named = /allowance is not enough[\s\S]*?spender:\s*(0x[0-9a-fA-F]{40})/i.exec(text)?.[1]?.toLowerCase();
          if (named && named !== negRiskAdapter.toLowerCase() && named === spender.toLowerCase() && !allowanceRetried &&
              typeof client.updateBalanceAllowance === "function" && !coolingDown(assetType, spender)) {
            allowanceRetried = true;
            const total = requiredAmount(o.side, o.orderType, size, o.price) + (sell ? 0 : estimateTakerFee(size, o.price, o.feeRate));
            if (await refreshAllowance(client, verdict.key, spender, assetType, sell ? o.tokenId : undefined, total)) continue;
          }
          if (sell && !timedOut && !cut) {
            const refusal = parseBalanceRefusal(text);
            if (refusal) {
              positions.recordRestPosition(o.tokenId, refusal.balance, "reject", Date.now());
              const reservedSum = refusal.active + refusal.matched;
              const free = floorShares(Math.max(0, refusal.balance - reservedSum));
              const reserved = reservedSum > EPS;
              const deltaPending = !reserved && sellDeltas.has(o.tokenId);
              if (reserved && o.holdFullSellSize && holds < SELL_HOLD_RETRIES) {
                holds++;
                await sleep(SELL_HOLD_WAIT_MS);
                continue;
              }
              if (reserved && o.autoCancelReservers && !autoCancelled) {
                autoCancelled = true;
                if (await cancelReservers(client, o)) {
                  holding = true;
                  size = verdict.settledCut ?? o.size;
                  continue;
                }
              }
              if (reserved && free < DEFAULT_MIN_ORDER_SIZE) {
                const tail =
                  refusal.active <= EPS
                    ? " shares already sold — settling now"
                    : holding
                      ? " shares being released — retry shortly"
                      : " shares held by an open order — cancel it";
                throw flagged(`${floorShares(reservedSum)}${tail}`, { code: "POSITION_FULLY_RESERVED", cause: e });
              }
              if (!holding && free > EPS && free + EPS < size && !deltaPending) {
                size = free;
                cut = true;
                continue;
              }
            }
          }
          if (isAmbiguousOrderResult(e)) {
            const now = Date.now();
            ambiguousPlacements.set(fingerprint, now);
            if (size !== o.size) ambiguousPlacements.set(orderFingerprint({ ...o, size }), now);
            throw lostAnswerError(e);
          }
          throw e;
        }
      }

      const orderId = orderIdOfAnswer(answer);
      if (!orderId) throw new Error("Not confirmed — check your open orders");
      const r = asRec(answer) ?? {};
      if (String(r.status).toLowerCase() === "matched") {
        const amount = Number(sell ? r.makingAmount : r.takingAmount);
        if (Number.isFinite(amount)) addSellDelta(o.tokenId, sell ? -amount : amount, Date.now());
      }
      const result: Rec = { ...r, orderId, _signedSize: marketBuy ? size : floorShares(size) };
      if (o.holdFullSellSize || verdict.settledCut !== undefined) result._postedSize = size;
      if (verdict.settledCut !== undefined) result._settledOnly = { shares: floorShares(size), requested: o.size };
      return result;
    } catch (e) {
      if (balanceKey) balances.delete(balanceKey);
      if (isRateLimitedError(e)) armRateLimitCooldown(retryAfterOf(e));
      const code = classifyOrderError(e)?.code;
      if (code === "ALLOWANCE_PENDING" || code === "AUTH_SESSION") deps.tradingClient.clearAuthClientCache();
      throw e;
    } finally {
      for (const release of releases) release();
    }
  }

  function placeBet(raw: PlaceBetInput): Promise<unknown> {
    const { tokenId, price, size } = raw;
    if (typeof price !== "number" || !Number.isFinite(price) || typeof size !== "number" || !Number.isFinite(size) || !tokenId || !raw.side)
      return Promise.reject(new Error("Not placed — invalid order"));
    const side = String(raw.side).toUpperCase();
    const orderType = String(raw.orderType ?? "GTC").toUpperCase();
    const version = protocolOfToken(tokenId) ? ORDER_VERSION_V2_TOKEN : ORDER_VERSION_DEFAULT;
    const cooldown = rateLimitCooldownState();
    if (side !== "SELL" && cooldown.active) return Promise.reject(flagged(cooldown.message, { code: "RATE_LIMITED", isRateLimitCooldown: true }));
    const fingerprint = orderFingerprint({ ...raw, side, orderType });
    const now = Date.now();
    const ambiguousAt = ambiguousPlacements.get(fingerprint);
    if (ambiguousAt !== undefined) {
      if (now - ambiguousAt < AMBIGUOUS_BLOCK_MS)
        return Promise.reject(flagged("Last order may be working — check open orders", { code: "PLACE_AMBIGUOUS_PENDING" }));
      ambiguousPlacements.delete(fingerprint);
    }
    const running = inFlight.get(fingerprint);
    if (running && now - running.start < INFLIGHT_REUSE_MS) return running.promise;
    const promise = place({ ...raw, side, orderType }, fingerprint, version).finally(() => {
      if (inFlight.get(fingerprint)?.promise === promise) inFlight.delete(fingerprint);
    });
    inFlight.set(fingerprint, { promise, start: now });
    return promise;
  }

  async function withCooldown<T>(work: () => Promise<T>): Promise<T> {
    try {
      return await work();
    } catch (e) {
      if (isRateLimitedError(e)) armRateLimitCooldown(retryAfterOf(e));
      throw e;
    }
  }

  async function cancelBet({ orderId }: { orderId: string }) {
    return withCooldown(async () => {
      const client = await getClient();
      const answer = asRec(checkAnswer(await withDeadline(() => client.cancelOrder({ orderID: orderId }), ORDER_MS, "cancel"), "Cancel failed")) ?? {};
      const notCanceled = asRec(answer.not_canceled);
      const refused = notCanceled && orderId in notCanceled;
      if (refused || !idList(answer.canceled).includes(orderId)) {
        const reason = refused && typeof notCanceled[orderId] === "string" ? (notCanceled[orderId] as string) : "Order could not be canceled";
        return { success: false, orderId, reason };
      }
      return { success: true, orderId, ...answer };
    });
  }

  async function cancelBetsBatch({ orderIds }: { orderIds: unknown[] }) {
    const ids = (orderIds ?? []).map((x) => (x === null || x === undefined ? "" : String(x).trim())).filter((x) => x !== "");
    if (ids.length === 0) return { success: true, canceled: [], not_canceled: {} };
    return withCooldown(async () => {
      const client = await getClient();
      const answer = asRec(checkAnswer(await withDeadline(() => client.cancelOrders(ids), ORDER_MS, "batch cancel"), "Batch cancel failed")) ?? {};
      const notCanceled = answer.not_canceled;
      const empty = !notCanceled || (Array.isArray(notCanceled) ? notCanceled.length === 0 : Object.keys(notCanceled).length === 0);
      return { ...answer, success: empty };
    });
  }

  async function cancelAllBets({ conditionId, assetId }: { conditionId?: string; assetId?: string } = {}) {
    return withCooldown(async () => {
      const client = await getClient();
      const scoped = conditionId || assetId;
      const call = scoped
        ? () => client.cancelMarketOrders({ ...(conditionId ? { market: conditionId } : {}), ...(assetId ? { asset_id: assetId } : {}) })
        : () => client.cancelAll();
      const answer = checkAnswer(await withDeadline(call, ORDER_MS, scoped ? "cancel market orders" : "cancel all"), "Cancel all failed");
      return { success: true, ...(asRec(answer) ?? {}) };
    });
  }

  async function replaceBet(args: PlaceBetInput & { orderId: string; newPrice: number }) {
    const side = String(args.side).toUpperCase();
    const cooldown = rateLimitCooldownState();
    if (side !== "SELL" && cooldown.active) throw flagged(cooldown.message, { code: "RATE_LIMITED" });
    const cancelled = await cancelBet({ orderId: args.orderId });
    if (!cancelled.success) throw new Error("Couldn't cancel — order not moved");
    try {
      return await placeBet({ ...args, price: args.newPrice });
    } catch (e) {
      throw Object.assign(e as object, { oldOrderCancelled: true, cancelledOrderId: args.orderId });
    }
  }

  async function getOrder({ orderId }: { orderId: string }) {
    const client = await getClient();
    return checkAnswer(await withDeadline(() => client.getOrder(orderId), READ_MS, "order re-query"));
  }

  // Reads what the next placement on these tokens will need, so it does not wait for them.
  async function warmOrderPlacementCaches({ tokenIds }: { tokenIds: unknown[] }): Promise<void> {
    const tokens = [...new Set((tokenIds ?? []).map((t) => (typeof t === "string" ? t.trim() : "")).filter((t) => t))];
    let client: VenueOrderClient;
    try {
      client = await getClient();
    } catch {
      return;
    }
    const collateral = balances.get("COLLATERAL:");
    if (!collateral || Date.now() - collateral.at > BALANCE_FRESH_MS) backgroundReread(client, "COLLATERAL:", "COLLATERAL", undefined);
    const quiet = async (label: string, work: () => Promise<unknown>, cache?: Record<string, unknown>, token?: string, shape?: (v: unknown) => boolean) => {
      try {
        const v = await withDeadline(work, READ_MS, label);
        if (shape && !shape(v) && cache && token) delete cache[token];
      } catch {
        // Warming never fails.
      }
    };
    await refreshBuilderFeeRate(client, "warm builder fee").catch(() => {});
    const warmExponents = async () => {
      for (const token of tokens) {
        if (client.feeInfos && token in client.feeInfos) continue;
        try {
          await withDeadline(() => client.getFeeExponent!(token), READ_MS, "warm market info");
        } catch {
          // A token the venue cannot place is forgotten, and the rest wait for the placement.
          if (client.tokenConditionMap) delete client.tokenConditionMap[token];
          return;
        }
      }
    };
    await Promise.all([quiet("warm version", () => client.resolveVersion!()), warmExponents()]);
    for (const token of tokens) {
      await quiet("warm tick-size", () => client.getTickSize(token), client.tickSizes, token, (v) => ALLOWED_TICK_SIZES.includes(String(v)));
      await quiet("warm neg-risk", () => client.getNegRisk(token), client.negRisk, token, (v) => typeof v === "boolean");
      await quiet("warm fee-rate", () => client.getFeeRateBps!(token), client.feeRates, token, (v) => typeof v === "number" && Number.isFinite(v) && v >= 0);
    }
  }

  // The reader of a token's venue-held shares, for the positions store.
  async function readHeldShares(tokenId: string): Promise<number> {
    const client = await getClient().catch(() => undefined);
    if (!client || typeof client.getBalanceAllowance !== "function") throw new Error("no client");
    const assetType = assetTypeOf(tokenId);
    const key = `${assetType}:${tokenId}`;
    const started = Date.now();
    const answer = checkAnswer(
      await withDeadline(() => client.getBalanceAllowance({ asset_type: assetType, token_id: tokenId }), 8_000, "clob-held balance fetch"),
      "Balance allowance fetch failed",
    );
    const text = asRec(answer)?.balance;
    const parsed = parseBalanceText(text);
    balances.set(key, { balance: parsed.balance, allowances: balances.get(key)?.allowances ?? new Map(), at: started });
    if (parsed.balance === undefined) throw new Error("Balance allowance fetch failed");
    return /^\d{1,6}$/.test(String(text).trim()) ? Number(text) / 1_000_000 : parsed.balance;
  }
  if (input.identityConfirmed !== false) positions.setPositionRefresher(readHeldShares, funder.toLowerCase());
  else positions.setPositionRefresher(null);

  return {
    placeBet,
    cancelBet,
    cancelBetsBatch,
    cancelAllBets,
    replaceBet,
    getOrder,
    updateBet: async () => ({ success: true }),
    warmOrderPlacementCaches,
    readHeldShares,
  };
}

export type BetRequests = NonNullable<ReturnType<typeof makeBetRequests>>;

// A sell's balance refusal, all amounts in millionths.
export function parseBalanceRefusal(text: string): { balance: number; orderAmount: number; active: number; matched: number } | null {
  const balance = /balance:\s*(\d+)/i.exec(text);
  const amount = /order amount[^:]*:\s*(\d+)/i.exec(text);
  if (!balance || !amount) return null;
  const active = /sum of active orders:\s*(\d+)/i.exec(text);
  const matched = /sum of matched orders:\s*(\d+)/i.exec(text);
  const shares = (m: RegExpExecArray | null) => (m ? fromMillionths(m[1]!) : 0);
  return { balance: shares(balance), orderAmount: shares(amount), active: shares(active), matched: shares(matched) };
}
