// What the order layer asks of the positions store and the trade ledger. Those live with the
// positions code; until it is wired in, `inertPositionsLink` stands in and knows nothing.

export interface PositionsLink {
  // An own fill on the token recorded by the ledger less than 15 s before `now`.
  hasRecentLedgerEntry(tokenId: string, now: number): boolean;
  // A venue-held share count of the token from a balance read ("get") or a refusal ("reject").
  recordRestPosition(tokenId: string, shares: number, source: "get" | "reject", fetchedAt: number): void;
  // The wallet's own buy fills of the last 90 s that are matched but not yet mined.
  recentOwnFills(args: { wallet?: string; now: number; windowMs?: number }): { usd: number; fills: unknown[] };
  // Installs (or with null removes) the reader of a token's venue-held shares for a wallet.
  setPositionRefresher(reader: ((tokenId: string) => Promise<number>) | null, identity?: string): () => void;
}

export const inertPositionsLink: PositionsLink = Object.freeze({
  hasRecentLedgerEntry: () => false,
  recordRestPosition: () => {},
  recentOwnFills: () => ({ usd: 0, fills: [] }),
  setPositionRefresher: () => () => {},
});
