// The client of the maker's live-data relay. Inside the program every call goes through the
// native forwarder, which adds the application header and the user's token; a plain browser uses
// the page's own fetch. Every helper answers null on a failed status, a transport error or a body
// that does not parse, and never throws.
import { LIVE_RELAY_BASE_URL, relayFetch, type RelayAnswer } from "../account/venue-http";

export type RelayFetch = (url: string, init?: { method?: string; body?: string | null }) => Promise<RelayAnswer>;

let transport: RelayFetch = relayFetch;

// Unit tests answer the relay from the fake venue.
export function setRelayTransportForTests(next: RelayFetch | null): void {
  transport = next ?? relayFetch;
}

export const liveRelayFetch: RelayFetch = (url, init) => transport(url, init);

export const relayBase = (): string => LIVE_RELAY_BASE_URL.replace(/\/+$/, "");

export async function relayGetJson<T = unknown>(url: string): Promise<T | null> {
  try {
    const answer = await liveRelayFetch(url);
    if (!answer.ok) return null;
    return (await answer.json()) as T;
  } catch {
    return null;
  }
}

export interface TennisIdsReply {
  ids?: unknown;
  eventIds?: unknown;
  rev?: unknown;
  unchanged?: unknown;
}

export function fetchTennisIds({ since }: { since?: string } = {}): Promise<TennisIdsReply | null> {
  const query = since ? `?since=${encodeURIComponent(since)}` : "";
  return relayGetJson<TennisIdsReply>(`${relayBase()}/tennis${query}`);
}

export function fetchWalletTiers({ address }: { address?: string | null }): Promise<unknown> {
  if (!address) return Promise.resolve(null);
  return relayGetJson(`${relayBase()}/tiers?address=${encodeURIComponent(address)}`);
}

export interface RelayPriceReply {
  found?: boolean;
  priceA?: number;
  priceB?: number;
  p1?: string;
  p2?: string;
  spreadCents?: number;
}

export function relayPriceUrl({
  conditionId,
  eventId,
}: {
  conditionId?: string | null;
  eventId?: string | number | null;
}): Promise<RelayPriceReply | null> {
  const params: string[] = [];
  if (conditionId) params.push(`conditionId=${encodeURIComponent(conditionId)}`);
  if (eventId !== null && eventId !== undefined && eventId !== "") params.push(`eventId=${encodeURIComponent(String(eventId))}`);
  if (!params.length) return Promise.resolve(null);
  return relayGetJson<RelayPriceReply>(`${relayBase()}/price?${params.join("&")}`);
}
