// What an undocked market window's seeding needs of the opener's hand-off: wait until the opener
// has finished writing it, take this window's entry, run the reads the opener still owed and report
// the open phases. The hand-off module installs itself here; until it does, a window finds no entry
// and opens its market by id.
import type { Rec } from "./frames";

export interface OwedReads {
  market: Rec;
  owed: string[];
  marketService: unknown;
  queueMarketUpdates: (items: unknown) => void;
}

export interface MarketHandoffPort {
  waitForHandoff(): Promise<void>;
  takeEntry(marketId: string): Rec | null;
  runOwedReads?(reads: OwedReads): void;
  reportOpenPhases?(facts: { marketId: string }): void;
}

const noHandoff: MarketHandoffPort = Object.freeze({
  waitForHandoff: () => Promise.resolve(),
  takeEntry: () => null,
});

let current: MarketHandoffPort = noHandoff;

export const marketHandoff = (): MarketHandoffPort => current;

export function setMarketHandoff(next: MarketHandoffPort | null): void {
  current = next ?? noHandoff;
}
