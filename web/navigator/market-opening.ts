// Opening a market from the navigator in its undocked market window. The window openers are one
// small interface: the shell's own calls stand behind it until the placement-aware openers join.
import { createWindow, getWindow } from "../platform/shell";
import { marketViewLabel } from "../shell/constants";
import { venueList } from "../live/values";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

export interface MarketDescriptor {
  marketId: string;
  conditionId: string | null;
  marketName: string;
  question: string;
  slug: string | null;
  eventId: string | null;
  event: { id: string | null; title: string; slug: string | null; sourceEventIds: string[] };
  runners: Array<{ selectionId: string; runnerName: string; tokenId: string }>;
  marketStartTime: string | null;
}

export interface MarketWindowOpener {
  isWindowOpen(label: string): Promise<boolean>;
  focusWindow(label: string): Promise<void>;
  openMarketWindow(o: { market: MarketDescriptor; openedAt: number; readsBehind: boolean }): Promise<void>;
}

// The market window's width for its runners at the default ladder: 48 px cells, 5 columns.
export function defaultMarketWindowWidth(runnerCount: number): number {
  const ladder = 48 * 5 + 8 + 2;
  const n = Math.max(1, runnerCount);
  return Math.max(240, ladder * n + (n - 1) * 4 + 12);
}

export const shellMarketWindowOpener: MarketWindowOpener = {
  async isWindowOpen(label) {
    try {
      return (await getWindow(label)) !== null;
    } catch {
      return false;
    }
  },
  async focusWindow(label) {
    const w = await getWindow(label);
    await w?.unminimize().catch(() => undefined);
    await w?.setFocus().catch(() => undefined);
  },
  async openMarketWindow({ market }) {
    await createWindow(marketViewLabel(market.marketId), {
      url: "index.html#/marketView",
      title: market.event.title || market.marketName,
      width: defaultMarketWindowWidth(market.runners.length),
      height: 800,
      focus: true,
    });
  },
};

// The descriptor of a market from the list's own data, so its window opens before any read.
export function marketFromMenu({ target, event }: { target: Rec; event: Rec | null }): MarketDescriptor | null {
  const id = target.conditionId ?? target.id;
  if (typeof id !== "string" && typeof id !== "number") return null;
  const tokens = venueList(target.clobTokenIds).map(String);
  const outcomes = venueList(target.outcomes).map(String);
  const eventId = event && (typeof event.id === "string" || typeof event.id === "number") ? String(event.id) : null;
  return {
    marketId: String(id),
    conditionId: typeof target.conditionId === "string" ? target.conditionId : null,
    marketName: String(target.groupItemTitle || target.question || ""),
    question: String(target.question ?? ""),
    slug: typeof target.slug === "string" ? target.slug : null,
    eventId,
    event: {
      id: eventId,
      title: String(event?.title ?? ""),
      slug: typeof event?.slug === "string" ? event.slug : null,
      sourceEventIds: eventId ? [eventId] : [],
    },
    runners: tokens.map((tokenId, i) => ({ selectionId: tokenId, runnerName: outcomes[i] ?? `Outcome ${i + 1}`, tokenId })),
    marketStartTime: typeof target.gameStartTime === "string" ? target.gameStartTime : null,
  };
}

export const PENDING_MARKET_PREFIX = "qv:pending-market:";

// The hand-off the market window seeds itself from (read and removed within 30 s).
export function stashPendingMarket(storage: Pick<Storage, "setItem"> | null, market: MarketDescriptor, openedAt: number): void {
  try {
    storage?.setItem(`${PENDING_MARKET_PREFIX}${market.marketId}`, JSON.stringify({ t: Date.now(), market, openedAt, readsBehind: true, readsMs: 0, owed: 0 }));
  } catch {
    // The window reads the market itself.
  }
}

// Opens each market's window once: a second request while the first is under way, or once the
// window exists, focuses that window.
export function createMarketOpener(opener: MarketWindowOpener, { storage = null, now = Date.now }: { storage?: Pick<Storage, "setItem"> | null; now?: () => number } = {}) {
  const opening = new Map<string, Promise<void>>();
  return async function open(target: Rec, event: Rec | null, { onDone }: { onDone?: () => void } = {}): Promise<"opened" | "focused"> {
    const market = marketFromMenu({ target: isRec(target) ? target : {}, event });
    if (!market) throw new Error("this market has no id");
    const label = marketViewLabel(market.marketId);
    const running = opening.get(label);
    if (running) {
      await running.catch(() => undefined);
      await opener.focusWindow(label);
      onDone?.();
      return "focused";
    }
    // The check and the opening are one job, so a second click waits for the first.
    let result: "opened" | "focused" = "opened";
    const job = (async () => {
      if (await opener.isWindowOpen(label)) {
        result = "focused";
        await opener.focusWindow(label);
        return;
      }
      const openedAt = now();
      stashPendingMarket(storage, market, openedAt);
      await opener.openMarketWindow({ market, openedAt, readsBehind: true });
    })();
    opening.set(label, job);
    try {
      await job;
    } finally {
      opening.delete(label);
    }
    onDone?.();
    return result;
  };
}
