// A three-runner market as the fold leaves it, and the frames the active-markets pipeline commits
// for it, for the tests that count what a frame renders.
import type { MarketsRef } from "../live/active-markets-provider";
import type { Rec } from "../live/frames";

// A runner as the fold leaves it: best prices, a ladder of levels, a position and its orders.
export const foldedRunner = (id: string, name: string, yesShares = 0): Rec => ({
  selectionId: id,
  runnerName: name,
  status: "ACTIVE",
  tickSize: 0.01,
  backRoute: { tokenId: `${id}Y` },
  layRoute: { tokenId: `${id}N` },
  bestBackBid: 0.4,
  bestLayBid: 0.42,
  ltp: 0.41,
  ladder: { "0.40": { back: 100 }, "0.42": { lay: 100 } },
  runnerInventory: { yesShares, noShares: 0, avgYesEntry: 0.3 },
  activeOrders: { matched: [], unmatched: [], pending: [] },
});

export const foldedMarket: Rec = {
  marketId: "0xm1",
  status: "OPEN",
  eventTypeId: "1",
  marketName: "Match Odds",
  event: { name: "Arsenal v Spurs", slug: "arsenal-spurs" },
  runners: [foldedRunner("1", "Arsenal", 10), foldedRunner("2", "Spurs"), foldedRunner("3", "Draw")],
};

// Each frame as the pipeline commits it: every runner copied with its count, the market copied with
// its time; `change` alters what the frame carries.
export function frame(m: Rec, n: number, change: (r: Rec, i: number) => Rec = (r) => r, top: Rec = {}): Rec {
  const runners = (m.runners as Rec[]).map((r, i) => ({ ...change(r, i), _updateCount: n }));
  return { ...m, ...top, runners, _lastUpdateMs: 1_000 + n };
}

// Only the ladder's levels move: the sizes resting at two prices below the best.
export const levelsOnly = (n: number) => (r: Rec) => ({ ...r, ladder: { ...(r.ladder as Rec), "0.38": { back: 10 + n }, "0.44": { lay: 20 + n } } });

// The provider's own handle on its markets: setting it commits a frame as the pipeline does.
export const marketsRef = () => (globalThis as { __activeMarketsRef?: MarketsRef }).__activeMarketsRef!;

// The window queries a window's page makes while it mounts, answered as one 600 by 500 window on
// no particular screen.
export function answerWindowQueries(answers: { set(command: string, answer: () => unknown): unknown }): void {
  answers.set("window.set_title", () => null);
  answers.set("window.title", () => "old");
  answers.set("window.inner_size", () => ({ width: 600, height: 500 }));
  answers.set("window.outer_size", () => ({ width: 600, height: 530 }));
  answers.set("window.outer_position", () => ({ x: 0, y: 0 }));
  answers.set("window.scale_factor", () => 1);
  answers.set("window.current_monitor", () => null);
  answers.set("window.get_all_windows", () => []);
  answers.set("window.is_maximized", () => false);
}

// The runner headers the window's ladder strip shows, in order.
export const stripHeaders = (q: (s: string) => HTMLElement | null) =>
  [...(q('[data-testid="ladder-strip"]')?.querySelectorAll(".pm-runner-header") ?? [])].map((h) => h.textContent);
