// A fill can reach the ledger twice: as the stream's record and as a REST copy that points back
// to it through its shadow id. These helpers keep one of each.
import type { Dict } from "./types";

const idOf = (e: Dict): string => String(e.tradeId ?? e.orderId ?? "");
const shadowOf = (e: Dict): string => String(e._shadowTradeId ?? "");
const restIdOf = (e: Dict): string => String(e._clobTradeId ?? e._rawTradeId ?? "");
const hashOf = (e: Dict): string => String(e._transactionHash ?? e._fillTxHash ?? "");

const cache = new WeakMap<readonly unknown[], { length: number; result: unknown[] }>();

export function dedupeShadowFills<T>(list: readonly T[], options: { fresh?: boolean } = {}): T[] {
  if (!Array.isArray(list) || list.length < 2) return list as T[];
  if (!options.fresh) {
    const hit = cache.get(list);
    if (hit && hit.length === list.length) return hit.result as T[];
  }
  const shadows = new Set<string>();
  const pairs = new Set<string>();
  for (const raw of list) {
    const e = (raw ?? {}) as Dict;
    const id = idOf(e);
    const shadow = shadowOf(e);
    if (shadow && id !== shadow) shadows.add(shadow);
    if (shadow && hashOf(e)) pairs.add(`${shadow}:${restIdOf(e)}`);
  }
  let result: T[];
  if (!shadows.size && !pairs.size) result = list as T[];
  else
    result = list.filter((raw) => {
      const e = (raw ?? {}) as Dict;
      const id = idOf(e);
      if (id && id === shadowOf(e) && shadows.has(id)) return false;
      if (!hashOf(e) && id && pairs.has(id)) return false;
      return true;
    });
  cache.set(list, { length: list.length, result });
  return result;
}
