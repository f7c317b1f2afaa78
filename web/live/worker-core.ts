// The market-data worker's message loop: a fold request carries a batch of change items and the
// market records to fold them into; the worker groups the items by market, folds each market's
// records one after the other through the market reducer, and answers per folded market.
// A request marked `keep` leaves the markets with the worker: the records it carries replace the
// worker's copies, later requests carry only the records the page changed itself, and the answer
// holds what changed in each folded market instead of the whole record.
// Free of `window` and storage: this runs inside a module worker.
import { isForce99TickLadder, resolveTickView, setCentsFold, setTickView } from "../ladder/ticks";
import { isPlainObject, type Rec } from "./frames";
import { diffRecord, WrittenInPlace, type InPlaceWrites, type RecordPatch } from "./record-patch";

export interface FoldRequest {
  // Without `keep`: the markets to fold into. With it: records the worker takes as its copies.
  currentActiveMarkets: Record<string, Rec>;
  incomingBatchData: unknown[];
  settings?: Rec | null;
  takerFees?: Record<string, unknown> | null;
  // What the page's trade ledger says of the runners of the batch's markets, only where that
  // changed since the page's last request: view key (condition and token pair) -> the view, or
  // null when the ledger no longer knows the runner. The worker has no ledger of its own.
  ledgerPositions?: Record<string, unknown> | null;
  // The same for what the exchange has confirmed of the tokens of those runners: token -> the
  // confirmed shares, "unknown", or null once nothing is known.
  tokenEvidence?: Record<string, unknown> | null;
  // Whether the positions service confirmed that nothing is held; sent when it changed.
  positionsEmpty?: boolean;
  keep?: boolean;
  // Kept markets the page no longer has.
  dropMarkets?: string[];
}
export interface RemoveRequest {
  type: "REMOVE_MARKET";
  marketId: string;
}
export type WorkerRequest = FoldRequest | RemoveRequest;

export interface WorkerAction extends Rec {
  scope: string;
  type: string;
  marketId?: string;
  selectionId?: string;
}
export interface FoldResult {
  updated: Record<string, Rec>;
  // For a `keep` request: each folded market's change from the copy the worker held before.
  patches?: Record<string, RecordPatch>;
  actions: WorkerAction[];
}
export interface RemoveResult {
  type: "MARKET_REMOVED";
  marketId: string;
}
export type WorkerResult = FoldResult | RemoveResult;

// The one call the worker makes of the market reducer. `owned` says the market record and all it
// holds belong to the fold alone (read out of a request message), so it may be rewritten in place.
export interface MarketFold {
  // `market` is left as it was: the fold answers a new version (with `owned`, it may rewrite the
  // ladders `market` holds). `writes`, with `owned`, is told of each member rewritten in place.
  // `more` says another record of the same market is folded straight after, and only the last
  // result is read.
  update(market: Rec, record: Rec, settings: Rec, actions: WorkerAction[], owned?: boolean, writes?: InPlaceWrites, more?: boolean): { updated?: Rec | null; actions?: WorkerAction[] } | null | undefined;
}

export interface HandleOptions {
  // The request is the worker's own copy (a message it received), not an object the caller keeps.
  owned?: boolean;
}

export const TAKER_FEE_TABLE_LIMIT = 2_000;
export const MAX_TAKER_FEE_RATE = 0.25;

// The change of a market a fold left as it was.
const UNCHANGED: RecordPatch = { o: {} };

// What a record of market prices alone holds, and what each of its runner changes holds.
const PRICE_RECORD_KEYS = new Set(["marketId", "conditionId", "id", "rc", "orc"]);
const PRICE_CHANGE_KEYS = new Set(["id", "atb", "atl", "trd", "ltp", "bestBid", "bestAsk", "tickSize", "__pmFullBook", "__pmBookHash"]);
const onlyKeys = (o: Rec, allowed: ReadonlySet<string>): boolean => {
  for (const k in o) if (!allowed.has(k)) return false;
  return true;
};

// Whether the market-wide figures after `records[i]` can wait for the next record: only the last
// result is posted, and a record of prices alone leaves what those figures are worked out of (the
// user's orders and positions, the market's state) as it was. After any other record they are
// worked out at once, as the next fold reads them.
function settledLater(records: readonly Rec[], i: number): boolean {
  if (i >= records.length - 1) return false;
  const r = records[i]!;
  if (!onlyKeys(r, PRICE_RECORD_KEYS) || (r.orc !== undefined && !(Array.isArray(r.orc) && r.orc.length === 0))) return false;
  return Array.isArray(r.rc) && r.rc.every((c) => isPlainObject(c) && onlyKeys(c, PRICE_CHANGE_KEYS));
}

export function createWorkerCore(fold: MarketFold) {
  // The markets kept by `keep` requests, by key.
  const kept = new Map<string, Rec>();
  const takerFees = new Map<string, number>();
  const feeListeners = new Set<() => void>();
  // Fee rates, ledger views and exchange evidence not yet handed to a fold.
  let handOver: { takerFees?: Record<string, number>; ledgerPositions?: Record<string, unknown>; tokenEvidence?: Record<string, unknown>; positionsEmpty?: boolean } = {};
  const handedOver = () => {
    if (Object.keys(handOver).length) handOver = {};
  };

  // The rates that changed, for the fold to take in; null when none did.
  function mergeTakerFees(incoming: unknown): Record<string, number> | null {
    if (!isPlainObject(incoming)) return null;
    let changed: Record<string, number> | null = null;
    for (const [key, value] of Object.entries(incoming)) {
      if (!key || typeof value !== "number" || !Number.isFinite(value) || value < 0 || value > MAX_TAKER_FEE_RATE) continue;
      if (takerFees.get(key) === value) continue;
      takerFees.delete(key);
      takerFees.set(key, value);
      (changed ??= {})[key] = value;
    }
    while (takerFees.size > TAKER_FEE_TABLE_LIMIT) takerFees.delete(takerFees.keys().next().value as string);
    if (changed)
      for (const l of feeListeners)
        try {
          l();
        } catch {
          // a listener's failure is its own
        }
    return changed;
  }

  function recordsOf(item: unknown): unknown[] {
    if (typeof item === "string") {
      let parsed: unknown;
      try {
        parsed = JSON.parse(item);
      } catch {
        return [];
      }
      if (!isPlainObject(parsed)) return [];
      if (parsed.op === "mcm" && Array.isArray(parsed.mc)) return parsed.mc;
      if (parsed.op === "ocm" && Array.isArray(parsed.oc)) return parsed.oc;
      if (Array.isArray(parsed._pb)) return parsed._pb;
      return "marketId" in parsed || "id" in parsed ? [parsed] : [];
    }
    if (Array.isArray(item)) return item;
    return item === null || item === undefined || item === "" ? [] : [item];
  }

  function handle(request: WorkerRequest, options: HandleOptions = {}): WorkerResult {
    if (isPlainObject(request) && request.type === "REMOVE_MARKET") {
      kept.delete(String((request as RemoveRequest).marketId));
      return { type: "MARKET_REMOVED", marketId: (request as RemoveRequest).marketId };
    }
    const req = request as FoldRequest;
    const settings: Rec = isPlainObject(req.settings) ? req.settings : {};
    const marketGlobal = settings.marketGlobal;
    setTickView(resolveTickView(marketGlobal));
    setCentsFold(isForce99TickLadder(marketGlobal));
    const changedFees = mergeTakerFees(req.takerFees);
    if (changedFees) handOver.takerFees = { ...handOver.takerFees, ...changedFees };
    if (isPlainObject(req.ledgerPositions) && Object.keys(req.ledgerPositions).length) handOver.ledgerPositions = { ...handOver.ledgerPositions, ...req.ledgerPositions };
    if (isPlainObject(req.tokenEvidence) && Object.keys(req.tokenEvidence).length) handOver.tokenEvidence = { ...handOver.tokenEvidence, ...req.tokenEvidence };
    if (typeof req.positionsEmpty === "boolean") handOver.positionsEmpty = req.positionsEmpty;

    const groups = new Map<string, Rec[]>();
    for (const item of Array.isArray(req.incomingBatchData) ? req.incomingBatchData : []) {
      for (const record of recordsOf(item)) {
        if (!isPlainObject(record)) continue;
        const raw = record.marketId ?? record.id;
        if (raw === undefined || raw === null) continue;
        const key = String(raw);
        if (!key || key === "undefined") continue;
        const list = groups.get(key);
        if (list) list.push(record);
        else groups.set(key, [record]);
      }
    }

    // The fold keeps a fee table and ledger views of its own, which take in what changed since
    // they were last handed over (to the first fold that runs).
    const foldSettings: Rec = {
      ...settings,
      currencyCode: settings.currencyCode ?? "GBP",
      currencyExchangeRates: settings.currencyExchangeRates ?? {},
      ...handOver,
    };
    const markets = isPlainObject(req.currentActiveMarkets) ? req.currentActiveMarkets : {};
    const updated: Record<string, Rec> = {};
    const actions: WorkerAction[] = [];
    if (req.keep === true) return foldKept(req, markets, groups, foldSettings, actions);
    for (const [key, records] of groups) {
      if (!Object.hasOwn(markets, key)) continue;
      handedOver();
      let current = markets[key]!;
      for (let i = 0; i < records.length; i++) {
        const out = fold.update(current, records[i]!, foldSettings, actions, options.owned === true, undefined, settledLater(records, i));
        if (out?.updated) current = out.updated;
        if (out?.actions?.length && out.actions !== actions) actions.push(...out.actions);
      }
      updated[key] = current;
    }
    return { updated, actions };
  }

  // The worker owns its copies, so the fold may rewrite a runner's ladders in place rather than
  // copy every price level; it notes what each write replaced, so the change is found.
  const written = new WrittenInPlace();
  function foldKept(req: FoldRequest, markets: Record<string, Rec>, groups: Map<string, Rec[]>, foldSettings: Rec, actions: WorkerAction[]): FoldResult {
    for (const id of Array.isArray(req.dropMarkets) ? req.dropMarkets : []) kept.delete(String(id));
    for (const [key, market] of Object.entries(markets)) if (isPlainObject(market)) kept.set(key, market);
    const patches: Record<string, RecordPatch> = {};
    for (const [key, records] of groups) {
      const before = kept.get(key);
      if (!before) continue;
      // A fold that fails part way leaves the copy unknown: it is gone until the page sends it again.
      kept.delete(key);
      handedOver();
      written.clear();
      let current = before;
      for (let i = 0; i < records.length; i++) {
        const out = fold.update(current, records[i]!, foldSettings, actions, true, written, settledLater(records, i));
        if (out?.updated) current = out.updated;
        if (out?.actions?.length && out.actions !== actions) actions.push(...out.actions);
      }
      kept.set(key, current);
      patches[key] = diffRecord(before, current, written) ?? UNCHANGED;
      written.clear();
    }
    return { updated: {}, patches, actions };
  }

  return {
    // The copy of a market kept by `keep` requests.
    keptMarket: (key: string): Rec | undefined => kept.get(key),
    handle,
    takerRate: (key: string): number | undefined => takerFees.get(key),
    onTakerRatesChanged(listener: () => void): () => void {
      feeListeners.add(listener);
      return () => void feeListeners.delete(listener);
    },
  };
}

export type WorkerCore = ReturnType<typeof createWorkerCore>;
