// The Polygon JSON-RPC endpoints and their ranking by recent failures, shared by the account
// service, the sign-in flow's chain reads and the merge path. Free of the chain library, so a
// window that only ranks endpoints (a market window's merge path) does not load it.
const BUILD_RPC_URL: string = String(import.meta.env?.VITE_POLYGON_RPC_URL ?? "").trim();
const PUBLIC_RPC_ENDPOINTS = ["https://polygon-rpc.com", "https://polygon-bor-rpc.publicnode.com", "https://1rpc.io/matic"];
export const RPC_ENDPOINTS: readonly string[] = Object.freeze(
  BUILD_RPC_URL ? [BUILD_RPC_URL, ...PUBLIC_RPC_ENDPOINTS.filter((u) => u !== BUILD_RPC_URL)] : PUBLIC_RPC_ENDPOINTS,
);
export const RPC_PENALTY_MS = 300_000;

const penalties = new Map<string, number>();

export function penalizeRpcEndpoint(endpoint: string, now = Date.now()): void {
  penalties.set(endpoint, now + RPC_PENALTY_MS);
}
export function clearRpcPenalty(endpoint: string): void {
  penalties.delete(endpoint);
}
export function rankRpcEndpoints(list: readonly string[] = RPC_ENDPOINTS, now = Date.now()): string[] {
  const penalised = (e: string) => (penalties.get(e) ?? 0) > now;
  return [...list.filter((e) => !penalised(e)), ...list.filter(penalised)];
}

export function clearRpcPenaltiesForTest(): void {
  penalties.clear();
}
