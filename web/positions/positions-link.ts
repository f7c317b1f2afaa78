// The positions store and trade ledger as the order request layer reaches them.
import type { PositionsLink } from "../account/positions-link";
import { recentOwnFills } from "./ledger";
import { hasRecentLedgerEntry, recordRestPosition, setPositionRefresher } from "./token-evidence";

export const positionsLink: PositionsLink = Object.freeze({
  hasRecentLedgerEntry: (tokenId: string, now: number) => hasRecentLedgerEntry(tokenId, now),
  recordRestPosition: (tokenId: string, shares: number, source: "get" | "reject", fetchedAt: number) => recordRestPosition(tokenId, shares, source, fetchedAt),
  recentOwnFills: (args: { wallet?: string; now: number; windowMs?: number }) => recentOwnFills(args),
  setPositionRefresher: (reader: ((tokenId: string) => Promise<number>) | null, identity?: string) => setPositionRefresher(reader, identity),
});
