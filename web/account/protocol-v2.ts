// Markets and tokens of the venue's second protocol, and whether this build may trade them.

export const PROTOCOL_V2 = "v2";
export const PROTOCOL_V2_UNSUPPORTED_MESSAGE =
  "This market runs on Polymarket's new V2 protocol, which this version of Quorvellan can't trade yet. Nothing was sent.";
export const PROTOCOL_V2_FEATURES: Readonly<Record<string, boolean>> = Object.freeze({ orders: true, merge: true });
export const ORDER_VERSION_V2_TOKEN = 3;
export const ORDER_VERSION_DEFAULT = 2;
export const CONDITIONAL_V2 = "CONDITIONAL-V2";
export const PROTOCOL_V2_CONTRACTS = Object.freeze({
  exchangeV3: "0xe3333700cA9d93003F00f0F71f8515005F6c00Aa",
  positionManager: "0x006F54F7f9A22e0000CC2AB60031000000ae9fEF",
  router: "0x12121212006e4CD160D18e3f00711DA5c3372600",
});
export const V2_EXCHANGE_DOMAIN = Object.freeze({
  name: "Polymarket CTF Exchange",
  version: "3",
  chainId: 137,
  verifyingContract: PROTOCOL_V2_CONTRACTS.exchangeV3,
});
export const KNOWN_V2_TOKENS_LIMIT = 50_000;

// Insertion-ordered, so the oldest entry is the first one.
const knownV2Tokens = new Set<string>();

export function isProtocolV2FeatureOff(name: string): boolean {
  return PROTOCOL_V2_FEATURES[name] !== true;
}

export function parseProtocolVersion(value: unknown): "v1" | "v2" | null {
  if (typeof value !== "string") return null;
  const v = value.trim().toLowerCase();
  return v === "v1" || v === "v2" ? v : null;
}

export function normalizeV2OrderId(id: unknown): string | null {
  if (typeof id !== "string" || !/^0x[0-9a-fA-F]{64}$/.test(id) || !id.endsWith("00")) return null;
  return id.slice(0, 64);
}

export function toBigIntId(value: unknown): bigint | null {
  const text = typeof value === "string" ? value.trim() : typeof value === "number" && Number.isSafeInteger(value) ? String(value) : "";
  if (/^0x[0-9a-fA-F]{1,64}$/.test(text) || /^[0-9]{1,78}$/.test(text)) return BigInt(text);
  return null;
}

export function isV2TokenOfCondition(conditionId: unknown, tokenId: unknown): boolean {
  const condition = toBigIntId(conditionId);
  const token = toBigIntId(tokenId);
  if (condition === null || token === null || condition === 0n) return false;
  return token === condition || token === condition + 1n;
}

export function rememberV2Tokens(ids: unknown, version: unknown): void {
  if (parseProtocolVersion(version) !== PROTOCOL_V2) return;
  for (const id of tokenIdsOf(ids)) {
    if (knownV2Tokens.has(id)) continue;
    knownV2Tokens.add(id);
    if (knownV2Tokens.size > KNOWN_V2_TOKENS_LIMIT) {
      const oldest = knownV2Tokens.values().next().value;
      if (oldest !== undefined) knownV2Tokens.delete(oldest);
    }
  }
}

export function protocolOfToken(id: unknown): "v2" | null {
  return typeof id === "string" && knownV2Tokens.has(id.trim()) ? PROTOCOL_V2 : null;
}

export function tokenIdsOf(value: unknown): string[] {
  let v = value;
  if (typeof v === "string" && v.trimStart().startsWith("[")) {
    try {
      v = JSON.parse(v);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(v)) return [];
  return v.filter((x): x is string => typeof x === "string").map((x) => x.trim()).filter((x) => x !== "");
}

type Rec = Record<string, unknown>;
const asRecord = (v: unknown): Rec | null => (v !== null && typeof v === "object" ? (v as Rec) : null);

function tokensOfRecord(record: Rec): string[] {
  const ids = [
    ...tokenIdsOf(record.clobTokenIds),
    ...tokenIdsOf(record.tokenIds),
    ...tokenIdsOf(record.positionIds),
    ...tokenIdsOf(record.routeTokenIds),
  ];
  for (const route of [record.backRoute, record.layRoute]) {
    const t = asRecord(route)?.tokenId;
    if (typeof t === "string" && t.trim()) ids.push(t.trim());
  }
  const q = asRecord(record.questionTokenIds);
  for (const t of [q?.yes, q?.no, record.tokenId]) if (typeof t === "string" && t.trim()) ids.push(t.trim());
  return ids;
}

export function isProtocolV2Market(value: unknown): boolean {
  const record = asRecord(value);
  if (!record) return false;
  if (parseProtocolVersion(record.marketVersion) === PROTOCOL_V2 || parseProtocolVersion(record.version) === PROTOCOL_V2)
    return true;
  return tokensOfRecord(record).some(
    (t) => protocolOfToken(t) !== null || isV2TokenOfCondition(record.conditionId, t),
  );
}

export function isProtocolV2MarketOrRunners(market: unknown): boolean {
  const record = asRecord(market);
  if (!record) return false;
  if (isProtocolV2Market(record)) return true;
  const runners = Array.isArray(record.runners) ? record.runners : [];
  return runners.some((r) => isProtocolV2Market(r));
}

export interface V2TargetArgs {
  tokenId?: unknown;
  conditionIds?: unknown[];
  runnerData?: unknown;
  market?: unknown;
}

function targetParts({ tokenId, conditionIds, runnerData, market }: V2TargetArgs) {
  const runner = asRecord(runnerData);
  const tokens = typeof tokenId === "string" && tokenId.trim() ? [tokenId.trim()] : runner ? tokensOfRecord(runner) : [];
  const conditions = [...(conditionIds ?? []), runner?.conditionId, asRecord(market)?.conditionId].filter(
    (c) => c !== undefined && c !== null,
  );
  return { tokens, conditions, runner };
}

export function isProtocolV2Target(args: V2TargetArgs): boolean {
  const { tokens, conditions, runner } = targetParts(args);
  if (tokens.some((t) => protocolOfToken(t) !== null || conditions.some((c) => isV2TokenOfCondition(c, t)))) return true;
  return (runner !== null && isProtocolV2Market(runner)) || isProtocolV2Market(args.market);
}

export function collectProtocolV2Tokens(args: V2TargetArgs): string[] {
  const { tokens, conditions, runner } = targetParts(args);
  const found =
    runner !== null && isProtocolV2Market(runner)
      ? tokens
      : tokens.filter((t) => conditions.some((c) => isV2TokenOfCondition(c, t)));
  rememberV2Tokens(found, PROTOCOL_V2);
  return found;
}

const DECIMAL_ID = /^[0-9]{1,78}$/;

function normalizeMarket(market: Rec): void {
  if (parseProtocolVersion(market.version) !== PROTOCOL_V2 && parseProtocolVersion(market.marketVersion) !== PROTOCOL_V2)
    return;
  const ids = market.positionIds;
  if (Array.isArray(ids) && ids.length > 0 && ids.every((x) => typeof x === "string" && DECIMAL_ID.test(x)))
    market.clobTokenIds = JSON.stringify(ids);
}

// Second-protocol markets name their tokens in `positionIds`; the rest of the program reads
// `clobTokenIds`, so those markets get it filled in. Changes the value in place and answers it.
export function normalizeV2Markets<T>(value: T, depth = 0): T {
  if (depth > 6) return value;
  if (Array.isArray(value)) {
    for (const item of value) normalizeV2Markets(item, depth + 1);
    return value;
  }
  const record = asRecord(value);
  if (!record) return value;
  normalizeMarket(record);
  for (const key of ["markets", "data", "events"]) {
    const inner = record[key];
    if (Array.isArray(inner)) normalizeV2Markets(inner, depth + 1);
  }
  return value;
}

// Test hook: forgets the remembered tokens.
export function resetKnownV2TokensForTest(): void {
  knownV2Tokens.clear();
}
