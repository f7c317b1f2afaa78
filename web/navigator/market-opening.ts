// Opening a market from the navigator in its undocked market window. The window openers are one
// small interface: the placement-aware openers in the program, plain ones in pages without them.
import { createWindow, getWindow } from "../platform/shell";
import { marketViewLabel } from "../shell/constants";
import { isWindowOpen, openMarketWindow, type MarketRecordLike } from "../shell/window-open";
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
  // `handOff`: the market is a full record the new window seeds itself from; otherwise the window
  // reads its market by id.
  openMarketWindow(o: { market: MarketDescriptor | Rec; openedAt: number; readsBehind: boolean; handOff: boolean }): Promise<void>;
}

// What the main window's live services lend the opener. Each is optional: a page without them
// still opens the window, which then reads its market by id.
export interface MarketOpeningServices {
  // The record a navigator row shows at once (the market service's shaping of the row), or null.
  shape?(target: Rec, event: Rec): Rec | null;
  noteOpening?(market: Rec): void;
  // Reads the full market behind the open window; the main window keeps it among its markets.
  readBehind?(market: Rec): Promise<Rec | null>;
  // Hands the finished read to the window while it still waits for it.
  handOver?(market: Rec, openedAt: number): void;
}

// The market window's width for its runners at the default ladder: 48 px cells, 5 columns.
export function defaultMarketWindowWidth(runnerCount: number): number {
  const ladder = 48 * 5 + 8 + 2;
  const n = Math.max(1, runnerCount);
  return Math.max(240, ladder * n + (n - 1) * 4 + 12);
}

// The plain shell openers, for pages without the placement-aware ones.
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
    const m = market as MarketDescriptor;
    await createWindow(marketViewLabel(m.marketId), {
      url: "index.html#/marketView",
      title: m.event?.title || m.marketName,
      width: defaultMarketWindowWidth(Array.isArray(m.runners) ? m.runners.length : 0),
      height: 800,
      focus: true,
    });
  },
};

// The openers of the program: remembered places, the user's ladder widths, and the hand-off.
export function placedMarketWindowOpener(settings: () => Rec): MarketWindowOpener {
  return {
    isWindowOpen: (label) => isWindowOpen(label),
    focusWindow: (label) => shellMarketWindowOpener.focusWindow(label),
    async openMarketWindow({ market, openedAt, readsBehind, handOff }) {
      await openMarketWindow({ settings: settings() as never, market: market as MarketRecordLike, openedAt, readsBehind, handOff });
    },
  };
}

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

const idsOf = (v: unknown): string[] => (Array.isArray(v) ? v : []).filter((x) => typeof x === "string" || typeof x === "number").map(String);

// Opens each market's window once: a second request while the first is under way, or once the
// window exists, focuses that window. A row the services can shape opens its window at once with
// that record handed over; the full read follows behind the window, and the main window keeps the
// market it read.
export function createMarketOpener(opener: MarketWindowOpener, { now = Date.now }: { now?: () => number } = {}) {
  const opening = new Map<string, Promise<void>>();
  return async function open(
    target: Rec,
    event: Rec | null,
    { onDone, services = {} }: { onDone?: () => void; services?: MarketOpeningServices } = {},
  ): Promise<"opened" | "focused"> {
    const row = isRec(target) ? target : {};
    const descriptor = marketFromMenu({ target: row, event });
    if (!descriptor) throw new Error("this market has no id");
    const eventIds = [...new Set([...descriptor.event.sourceEventIds, ...idsOf(event?.sourceEventIds), ...idsOf(row.sourceEventIds)])];
    let shaped: Rec | null = null;
    if (event && services.shape) {
      try {
        shaped = services.shape({ ...row, ...(eventIds.length ? { sourceEventIds: eventIds } : {}) }, event);
      } catch (e) {
        console.warn("Error shaping market from menu:", e);
      }
    }
    // The window's label follows the record it will hold.
    const marketId = shaped && (typeof shaped.marketId === "string" || typeof shaped.marketId === "number") ? String(shaped.marketId) : descriptor.marketId;
    const market: Rec = shaped ?? { ...descriptor, marketId };
    const label = marketViewLabel(marketId);
    const running = opening.get(label);
    if (running) {
      await running.catch(() => undefined);
      await opener.focusWindow(label);
      onDone?.();
      return "focused";
    }
    // The check and the opening are one job, so a second click waits for the first.
    let result: "opened" | "focused" = "opened";
    let openedAt = 0;
    const job = (async () => {
      if (await opener.isWindowOpen(label)) {
        result = "focused";
        await opener.focusWindow(label);
        return;
      }
      openedAt = now();
      services.noteOpening?.(market);
      await opener.openMarketWindow({ market, openedAt, readsBehind: !!shaped, handOff: !!shaped });
    })();
    opening.set(label, job);
    try {
      await job;
    } finally {
      opening.delete(label);
    }
    onDone?.();
    if (result === "opened" && services.readBehind) {
      void services
        .readBehind(market)
        .then((full) => {
          // A read that found no runners leaves the shaped record in place.
          if (full && shaped && Array.isArray(full.runners) && full.runners.length) services.handOver?.(full, openedAt);
        })
        .catch(() => undefined);
    }
    return result;
  };
}
