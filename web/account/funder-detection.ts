// Which of the wallets derived from a key holds the trader's money (the funder), and what kind of
// wallet an address is, read from the Polygon chain: balances, runtime code fingerprints and Safe
// owners, through the same ranked endpoints as the account service.
import { isAddress, parseAbi, type PublicClient } from "viem";
import { clearRpcPenalty, penalizeRpcEndpoint, rankRpcEndpoints, RPC_ENDPOINTS } from "./rpc-endpoints";
import { positionsEndpoint, tradesEndpoint } from "./rest-catalogue";
import { NEW_COLLATERAL_TOKEN, USDC_E_TOKEN } from "./trading-constants";
import { loadRelayerClientLibrary } from "./venue-libraries";

export const SIGNATURE_TYPE_LABELS: Readonly<Record<number, string>> = Object.freeze({
  0: "EOA",
  1: "Polymarket Proxy",
  2: "Magic / Email (Safe)",
  3: "Deposit Wallet (POLY_1271)",
});
export const UNRECOGNISED_CONTRACT = "Unrecognised contract";

export const NATIVE_USDC_TOKEN = "0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359";
export const MULTICALL3_ADDRESS = "0xcA11bde05977b3631167028862bE2a173976CA11";
// The deposit-wallet factory's beacon to derive with when the factory does not name one. Not
// published for this build: without it only the live beacon's wallet is derived.
export const FALLBACK_DEPOSIT_BEACON: string = String(import.meta.env?.VITE_FALLBACK_DEPOSIT_BEACON ?? "");
const BEACON_SELECTOR = "0x49493a4d";
const ZERO_ADDRESS = "0x0000000000000000000000000000000000000000";

export const PROXY_FINGERPRINT = "363d3d373d3d3d363d7344e999d5c2f66ef0861317f9a4805ac2e90aeb4f5af43d82803e903d91602b57fd5bf3";
export const DEPOSIT_FINGERPRINT_PREFIXES: readonly string[] = Object.freeze([
  "363d3d373d3d363d7f360894a13ba1a3210667c828492db98dca3e2076cc3735a920a3ca505d382bbc545af43d6000803e6038573d6000fd5b3d6000f3",
  "363d3d373d3d363d602036600436635c60da1b60e01b36527fa3f0ad74e5423aebfd80d3ef4346578335a9a72aeaee59ff6cb3582b35133d50545afa5036515af43d6000803e604d573d6000fd5b3d6000f3",
]);
export const DEPOSIT_FACTORY = "0x00000000000Fb5C9ADea0298D729A0CB3823Cc07";

type Hex = `0x${string}`;
const lc = (a: string) => a.toLowerCase();

// ---- chain reads -------------------------------------------------------------------------------

export async function withPublicClient<T>(read: (client: PublicClient) => Promise<T>, { now = Date.now }: { now?: () => number } = {}): Promise<T> {
  // The chain client comes with the account service's chunk, loaded on the first chain read.
  const { rpcClient } = await import("./account-service");
  let last: unknown;
  for (const endpoint of rankRpcEndpoints(RPC_ENDPOINTS, now())) {
    try {
      const value = await read(rpcClient(endpoint));
      clearRpcPenalty(endpoint);
      return value;
    } catch (e) {
      penalizeRpcEndpoint(endpoint, now());
      last = e;
    }
  }
  throw last ?? new Error("All Polygon RPCs failed");
}

const ERC20 = parseAbi(["function balanceOf(address) view returns (uint256)"]);
const WALLET_ABI = parseAbi(["function owner() view returns (address)", "function getOwners() view returns (address[])"]);
const TOKENS = [NEW_COLLATERAL_TOKEN, NATIVE_USDC_TOKEN, USDC_E_TOKEN] as Hex[];

const balanceCalls = (holder: string) => TOKENS.map((address) => ({ address, abi: ERC20, functionName: "balanceOf" as const, args: [holder as Hex] }));

type CallResult = { status: "success"; result: unknown } | { status: "failure"; error: unknown };
const units = (r: CallResult | undefined) => (r?.status === "success" ? Number(r.result as bigint) / 1_000_000 : 0);

function balancesFrom(results: CallResult[]): { pUsdBalance: number; usdcBalance: number } {
  return { pUsdBalance: units(results[0]), usdcBalance: units(results[1]) + units(results[2]) };
}

async function multicall(client: PublicClient, contracts: readonly unknown[]): Promise<CallResult[]> {
  return (await client.multicall({ contracts: contracts as never, allowFailure: true, multicallAddress: MULTICALL3_ADDRESS as Hex })) as CallResult[];
}

function everyBalanceFailed(results: CallResult[], count: number): boolean {
  return results.slice(0, count).every((r) => r.status === "failure");
}

// ---- wallet kinds ------------------------------------------------------------------------------

export function classifyWalletCode(code: string | null | undefined, owners?: readonly string[] | null): number | null {
  const hex = lc(String(code ?? "").replace(/^0x/i, ""));
  if (hex === "") return 0;
  if (hex.length === 46 && hex.startsWith("ef0100")) return 0;
  if (hex === PROXY_FINGERPRINT) return 1;
  if (owners && owners.length > 0) return 2;
  const factory = lc(DEPOSIT_FACTORY).slice(2).padStart(64, "0");
  for (const prefix of DEPOSIT_FINGERPRINT_PREFIXES)
    if (hex.startsWith(prefix) && hex.length === prefix.length + 128 && hex.slice(prefix.length, prefix.length + 64) === factory) return 3;
  return null;
}

export interface Inspection {
  isContract: boolean;
  bytecodeSize: number;
  sigType: number | null;
  sigTypeLabel: string;
  pUsdBalance: number;
  usdcBalance: number;
  ownerEoa: string | null;
  safeOwners: string[] | null;
}

export async function inspectAddress(address: string): Promise<Inspection> {
  if (typeof address !== "string" || !isAddress(address.trim(), { strict: false })) throw new Error("Invalid address");
  const a = address.trim() as Hex;
  return withPublicClient(async (client) => {
    const code = (await client.getCode({ address: a })) ?? "0x";
    const results = await multicall(client, [
      ...balanceCalls(a),
      { address: a, abi: WALLET_ABI, functionName: "owner" },
      { address: a, abi: WALLET_ABI, functionName: "getOwners" },
    ]);
    if (everyBalanceFailed(results, 3)) throw new Error("Every balance read failed on this endpoint");
    const balances = balancesFrom(results);
    const owner = results[3]?.status === "success" ? lc(String(results[3].result)) : null;
    const owners = results[4]?.status === "success" ? (results[4].result as string[]).map(lc) : null;
    const hex = code.replace(/^0x/i, "");
    if (hex === "") return { isContract: false, bytecodeSize: 0, sigType: 0, sigTypeLabel: "EOA", ...balances, ownerEoa: null, safeOwners: null };
    const sigType = classifyWalletCode(hex, owners);
    return {
      isContract: sigType !== 0,
      bytecodeSize: hex.length / 2,
      sigType,
      sigTypeLabel: sigType === null ? UNRECOGNISED_CONTRACT : SIGNATURE_TYPE_LABELS[sigType]!,
      ...balances,
      ownerEoa: owner,
      safeOwners: owners,
    };
  });
}

// ---- the key's own wallets -----------------------------------------------------------------

export interface KeyWallets {
  eoa: string;
  proxy: string | null;
  safe: string | null;
  deposit: string | null;
  depositBeacon: string | null;
  depositBeaconPinned: string | null;
}

const beaconCache = new Map<string, string>();

export async function readDepositBeacon(factory: string): Promise<string> {
  const key = lc(factory);
  const known = beaconCache.get(key);
  if (known) return known;
  let beacon: string;
  try {
    const { data } = await withPublicClient((client) => client.call({ to: factory as Hex, data: BEACON_SELECTOR }));
    beacon = !data || data.length < 66 ? ZERO_ADDRESS : `0x${lc(data.slice(-40))}`;
  } catch (e) {
    const message = String((e as { message?: unknown })?.message ?? e).toLowerCase();
    if (!/revert|out of gas/.test(message)) throw e;
    beacon = ZERO_ADDRESS;
  }
  beaconCache.set(key, beacon);
  return beacon;
}

// The relayer library's derivations and its chain table, which its index does not re-export.
function loadDerivations() {
  return Promise.all([
    loadRelayerClientLibrary(),
    import("@polymarket/builder-relayer-client/dist/builder/derive"),
    import("@polymarket/builder-relayer-client/dist/config"),
  ]).then(([lib, derive, config]) => ({ lib, derive, config }));
}

async function deriveBeaconWallet(owner: string, factory: string, beacon: string): Promise<string | null> {
  try {
    const { derive } = await loadDerivations();
    return lc(derive.deriveBeaconDepositWallet(owner, factory, beacon));
  } catch {
    return null;
  }
}

export async function keyWalletsOf(keyAddress: string, { liveBeacon = true }: { liveBeacon?: boolean } = {}): Promise<KeyWallets> {
  const { lib, config: chains } = await loadDerivations();
  const config = chains.getContractConfig(137);
  const owner = keyAddress.trim();
  const { DepositWalletFactory: factory, DepositWalletImplementation: impl } = config.DepositWalletContracts;
  const safely = (f: () => string) => {
    try {
      return lc(f());
    } catch {
      return null;
    }
  };
  let beacon: string | null = beaconCache.get(lc(factory)) ?? null;
  if (liveBeacon && !beacon) beacon = await readDepositBeacon(factory).catch(() => null);
  return {
    eoa: lc(owner),
    proxy: safely(() => lib.deriveProxyWallet(owner, config.ProxyContracts.ProxyFactory)),
    safe: safely(() => lib.deriveSafe(owner, config.SafeContracts.SafeFactory)),
    deposit: safely(() => lib.deriveDepositWallet(owner, factory, impl)),
    depositBeacon: beacon && beacon !== ZERO_ADDRESS ? await deriveBeaconWallet(owner, factory, beacon) : null,
    depositBeaconPinned: FALLBACK_DEPOSIT_BEACON ? await deriveBeaconWallet(owner, factory, FALLBACK_DEPOSIT_BEACON) : null,
  };
}

export function walletTypeOfFunder(funder: unknown, w: KeyWallets | null | undefined): number | null {
  if (!w || typeof funder !== "string" || !funder) return null;
  const f = lc(funder.trim());
  if (f === w.eoa) return 0;
  if (f === w.proxy) return 1;
  if (f === w.safe) return 2;
  if (f === w.deposit || f === w.depositBeacon || f === w.depositBeaconPinned) return 3;
  return null;
}

export function isFunderForKey({ funder, keyWallets, ownerEoa, funderType }: { funder: unknown; keyWallets: KeyWallets | null | undefined; ownerEoa?: string | null; funderType?: number | null }): boolean | null {
  if (!keyWallets?.eoa || !(keyWallets.depositBeacon || keyWallets.depositBeaconPinned)) return null;
  if (typeof funder !== "string" || !isAddress(funder.trim(), { strict: false })) return null;
  if (walletTypeOfFunder(funder, keyWallets) !== null) return true;
  if (ownerEoa) return lc(ownerEoa) === keyWallets.eoa;
  if (funderType === 1 || funderType === 2 || keyWallets.depositBeacon) return false;
  return null;
}

// ---- the funder of a key -------------------------------------------------------------------

export interface Candidate {
  type: number;
  address: string;
  pUsdBalance: number;
  usdcBalance: number;
}

export interface FunderDetection {
  candidates: Candidate[];
  keyWallets: KeyWallets;
  inspections: Record<string, { pUsdBalance: number; usdcBalance: number }>;
  best: Candidate | null;
  mismatch: null;
}

async function hasVenueHistory(address: string): Promise<boolean> {
  const read = async (url: string) => {
    try {
      const r = await fetch(url, { cache: "no-store" });
      if (!r.ok) return false;
      const body = (await r.json()) as { data?: unknown };
      return Array.isArray(body?.data) ? body.data.length > 0 : Array.isArray(body) && body.length > 0;
    } catch {
      return false;
    }
  };
  const [positions, trades] = await Promise.all([
    read(positionsEndpoint.get({ userAddress: address, filterType: "TOKENS", filterAmount: 1, limit: 1 }).url),
    read(tradesEndpoint.get({ userAddress: address, limit: 1 }).url),
  ]);
  return positions || trades;
}

export async function inspectFunderWallet(keyAddress: string): Promise<FunderDetection> {
  const keyWallets = await keyWalletsOf(keyAddress);
  const candidates: Candidate[] = [];
  const add = (type: number, address: string | null) => {
    if (address && !candidates.some((c) => c.address === address)) candidates.push({ type, address, pUsdBalance: 0, usdcBalance: 0 });
  };
  add(1, keyWallets.proxy);
  add(2, keyWallets.safe);
  add(3, keyWallets.deposit);
  add(3, keyWallets.depositBeacon ?? keyWallets.depositBeaconPinned);
  let unread: unknown = null;
  try {
    const results = await withPublicClient(async (client) => {
      const r = await multicall(client, candidates.flatMap((c) => balanceCalls(c.address)));
      if (everyBalanceFailed(r, r.length)) throw new Error("Every balance read failed on this endpoint");
      return r;
    });
    candidates.forEach((c, i) => Object.assign(c, balancesFrom(results.slice(i * 3, i * 3 + 3))));
  } catch (e) {
    unread = e;
  }
  const inspections = Object.fromEntries(candidates.map((c) => [c.address, { pUsdBalance: c.pUsdBalance, usdcBalance: c.usdcBalance }]));
  const funded = candidates.filter((c) => c.pUsdBalance > 0 || c.usdcBalance > 0);
  funded.sort((a, b) => Number(b.pUsdBalance > 0) - Number(a.pUsdBalance > 0) || b.pUsdBalance + b.usdcBalance - (a.pUsdBalance + a.usdcBalance));
  let best = funded[0] ?? null;
  if (!best) {
    const history = await Promise.all(candidates.map((c) => hasVenueHistory(c.address)));
    best = candidates[history.indexOf(true)] ?? null;
    // Balances that could not be read are not empty ones: say so rather than report $0.
    if (!best && unread) throw new Error(`Polygon balances could not be read (${(unread as Error)?.message ?? unread})`);
  }
  return { candidates, keyWallets, inspections, best, mismatch: null };
}

export function resetFunderDetectionForTest(): void {
  beaconCache.clear();
}
