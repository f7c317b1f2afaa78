// The account reads of the account views, answered by the fake venue: the data API's activity
// list read through the catalogue, with the program's HTTP service replaced by the test's fetch.
import { activityEndpoint, positionsEndpoint } from "../account/rest-catalogue";
import { httpRequest } from "../account/venue-http";
import type { AccountReads, MarkedList } from "../positions/account-reads";

export { routeShellFetchToTest } from "./fake-venue";

function errored(): MarkedList {
  const list: Record<string, unknown>[] = [];
  Object.defineProperty(list, "errored", { value: true });
  return list as MarkedList;
}

async function list(entry: typeof activityEndpoint, params: Record<string, unknown>): Promise<MarkedList> {
  try {
    const spec = entry.get(params);
    const answer = await httpRequest(spec.url, { method: spec.method, headers: spec.headers });
    const parsed = answer?.status === 200 ? entry.parse(answer.data) : null;
    return parsed ?? errored();
  } catch {
    return errored();
  }
}

export function fakeAccountReads(wallet: string): AccountReads {
  const userAddress = wallet;
  return {
    getRewardActivity: ({ start, cursor }) =>
      list(activityEndpoint, { userAddress, type: "MAKER_REBATE,TAKER_REBATE,REWARD,REFERRAL_REWARD", limit: 500, sortDirection: "ASC", start, cursor }),
    getAccountStatement: ({ cursor, limit = 50 }) => list(activityEndpoint, { userAddress, sortDirection: "DESC", cursor, limit }),
    getMarketActivity: ({ conditionIds, cursor }) => list(activityEndpoint, { userAddress, conditionId: conditionIds, cursor, limit: 1000, sortDirection: "DESC" }),
    getPositions: () => list(positionsEndpoint, { userAddress, limit: 1000 }),
    getTakerTier: async () => null,
  };
}
