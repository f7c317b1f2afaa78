// The venue's price history of a token, cached per page: a fetch in flight is shared, and a
// token whose fetch failed three times is cached as empty.
import { useEffect, useState } from "react";
import { pricesHistoryEndpoint } from "../account/rest-catalogue";
import { httpRequest } from "../account/venue-http";

export interface PriceSample {
  t: number;
  p: number;
}

type Load = (tokenId: string) => Promise<PriceSample[] | null>;

const defaultLoad: Load = async (tokenId) => {
  const spec = pricesHistoryEndpoint.get({ tokenId, interval: "1d", fidelity: 1 });
  const answer = await httpRequest(spec.url, { headers: spec.headers });
  if (!answer || answer.status !== 200) return null;
  return pricesHistoryEndpoint.parse(answer.data)?.history ?? null;
};

let load: Load = defaultLoad;
const cache = new Map<string, PriceSample[]>();
const inFlight = new Map<string, Promise<PriceSample[]>>();
const failures = new Map<string, number>();

export function setPriceHistoryLoaderForTests(next: Load | null): void {
  load = next ?? defaultLoad;
  cache.clear();
  inFlight.clear();
  failures.clear();
}

export const cachedPriceHistory = (tokenId: string): PriceSample[] => cache.get(tokenId) ?? [];

export function fetchPriceHistory(tokenId: string): Promise<PriceSample[]> {
  const hit = cache.get(tokenId);
  if (hit) return Promise.resolve(hit);
  const running = inFlight.get(tokenId);
  if (running) return running;
  const p = (async () => {
    const got = await load(tokenId).catch(() => null);
    inFlight.delete(tokenId);
    if (got) {
      cache.set(tokenId, got);
      return got;
    }
    const n = (failures.get(tokenId) ?? 0) + 1;
    failures.set(tokenId, n);
    if (n >= 3) cache.set(tokenId, []);
    return [];
  })();
  inFlight.set(tokenId, p);
  return p;
}

export function usePriceHistory(tokenId: string | null | undefined, { enabled = true } = {}): PriceSample[] {
  const [samples, setSamples] = useState<PriceSample[]>(() => (tokenId ? cachedPriceHistory(tokenId) : []));
  useEffect(() => {
    if (!tokenId || !enabled) return;
    let live = true;
    setSamples(cachedPriceHistory(tokenId));
    void fetchPriceHistory(tokenId).then((s) => live && setSamples(s));
    return () => {
      live = false;
    };
  }, [tokenId, enabled]);
  return samples;
}
