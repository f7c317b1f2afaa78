// Every venue call of the insight window: an endpoint of the request catalogue, sent with the
// page's HTTP layer, and the fetchers that wallet enrichment uses.
import { httpRequest } from "../account/venue-http";
import {
  leaderboardEndpoint,
  positionsEndpoint,
  userStatsEndpoint,
  type CatalogueEntry,
} from "../account/rest-catalogue";
import type { Fetchers } from "./enrichment";

export async function insightRequest<P, R>(endpoint: CatalogueEntry<P, R>, params: P): Promise<R> {
  const spec = endpoint.get(params);
  const answer = await httpRequest(spec.url, { method: spec.method, headers: spec.headers });
  if (!answer || answer.status !== 200) throw new Error(`HTTP ${answer?.status ?? ""}`.trim());
  return endpoint.parse(answer.data);
}

export async function insightRequestOrNull<P, R>(endpoint: CatalogueEntry<P, R>, params: P): Promise<R | null> {
  try {
    return await insightRequest(endpoint, params);
  } catch {
    return null;
  }
}

export function insightFetchers(conditionId: string, withPositions: boolean): Fetchers {
  return {
    fetchProfit: (wallet) => insightRequest(leaderboardEndpoint, { userAddress: wallet, window: "all", limit: 1 }),
    fetchStats: (wallet) => insightRequest(userStatsEndpoint, { userAddress: wallet }),
    fetchPositions: withPositions
      ? async (wallet) => {
          const list = await insightRequest(positionsEndpoint, {
            userAddress: wallet,
            conditionId,
            filterType: "TOKENS",
            filterAmount: 0.1,
          });
          if (!Array.isArray(list)) throw new Error("unreadable positions");
          return list;
        }
      : undefined,
  };
}
