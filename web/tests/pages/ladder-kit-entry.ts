// Ladder painter fixture shared by the page tests (Chromium), the end-to-end tests (the real
// program's WebKitGTK) and the painter benchmark: bundled on its own and run inside a page.
import { buildLadderRows, ladderTheme, layoutLadderColumns, paintLadder, type RestingGroup } from "../../ladder/painter";

const COLUMNS = ["history", "pnl", "lay", "center", "back", "traded"];

function canvas(width: number, height: number, readBack = true): CanvasRenderingContext2D {
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  c.style.cssText = `display:block;width:${width}px;height:${height}px`;
  document.body.appendChild(c);
  return c.getContext("2d", { willReadFrequently: readBack }) as CanvasRenderingContext2D;
}

const pixel = (ctx: CanvasRenderingContext2D, x: number, y: number) => Array.from(ctx.getImageData(x, y, 1, 1).data);

const group = (over: Partial<RestingGroup> = {}): RestingGroup => ({
  bets: [{}], state: "live", sides: { back: 5, lay: 0, close: 0 }, ourShares: { back: 5, lay: 0, close: 0 },
  betsBySide: { back: [{}], lay: [], close: [] }, queueAhead: {}, sum: 5, ...over,
});

// Paints the four cells the checks read and returns one pixel inside each fill, away from the
// text (centred), the corner marks (top left), the bars (none here) and the one-pixel grid lines.
export function paintChecks(): Record<string, number[]> {
  const columns = layoutLadderColumns(["lay", "center", "back"], 80);
  const ctx = canvas(240, 80);
  const runner = {
    state: { "0.5": { lay: 10 }, "0.52": { back: 3 } },
    best: { lay: 0.5, back: 0.52 },
    backRoute: {}, layRoute: {},
  };
  const prices = [0.5, 0.51, 0.52];
  const rows = buildLadderRows(runner, prices);
  paintLadder(ctx, {
    rows, columns, rowHeight: 20, viewportWidth: 240, viewportHeight: 80,
    theme: ladderTheme({ look: "dark-v2" }),
    unmatchedByPrice: { "0.51": group() },
    flashAt: (p) => (p === 0.52 ? { alpha: 1, size: 7 } : undefined),
    bestBack: 0.52, bestLay: 0.5,
  });
  const out = {
    layWithDepth: pixel(ctx, 6, 10),
    restingOrder: pixel(ctx, 80 + 74, 20 + 15),
    flash: pixel(ctx, 6, 40 + 10),
    legacyEmpty: [] as number[],
  };
  const legacy = buildLadderRows({ state: {}, best: { lay: 0.6, back: 0.7 }, backRoute: {}, layRoute: {} }, [0.65]);
  paintLadder(ctx, {
    rows: legacy, columns, rowHeight: 20, viewportWidth: 240, viewportHeight: 80,
    theme: ladderTheme({ look: "bright-legacy", modern: false, dark: false }),
  });
  out.legacyEmpty = pixel(ctx, 6, 10);
  ctx.canvas.remove();
  return out;
}

// One ladder band of 40 rows and every column, painted `frames` times as the ladder paints it:
// depth, traded volume, history, profit and loss, a resting order and a flash in view. Returns
// the main-thread milliseconds the painting took (including the canvas's own flush per frame).
export function benchBand(frames: number): { frames: number; ms: number } {
  const rowHeight = 20;
  const columns = layoutLadderColumns(COLUMNS, 60);
  const ctx = canvas(360, 40 * rowHeight);
  const prices = Array.from({ length: 99 }, (_, i) => (99 - i) / 100);
  const state: Record<string, { lay?: number; back?: number; traded?: number }> = {};
  prices.forEach((p, i) => (state[String(p)] = { lay: i > 50 ? 100 + i * 7 : 0, back: i <= 50 ? 90 + i * 5 : 0, traded: (i * 37) % 500 }));
  const exit = new Map(prices.map((p) => [p, (p - 0.5) * 40] as [number, number]));
  const history = [0.5, 0.51, 0.5, 0.49, 0.5, 0.52, 0.51];
  const theme = ladderTheme({ look: "dark-v2" });
  const start = performance.now();
  for (let f = 0; f < frames; f++) {
    const rows = buildLadderRows({ state, best: { lay: 0.49, back: 0.5 }, backRoute: {}, layRoute: {}, lastPriceTraded: 0.5 }, prices, { exitPnLByPrice: exit });
    paintLadder(ctx, {
      rows, columns, rowHeight, scrollTop: 30 * rowHeight,
      viewportWidth: 360, viewportHeight: 40 * rowHeight, theme, bandStart: 30, bandEnd: 70,
      history, unmatchedByPrice: { "0.55": group() }, maxTraded: 500, depthMax: { lay: 800, back: 400 }, dataCells: true,
      flashAt: (p) => (p === 0.5 && f % 2 ? { alpha: 1, size: 12 } : undefined), bestBack: 0.5, bestLay: 0.49, lastPriceTraded: 0.5,
    });
    ctx.getImageData(0, 0, 1, 1);
  }
  const ms = performance.now() - start;
  ctx.canvas.remove();
  return { frames, ms };
}

// The benchmark's page loop: `rounds` rounds of `frames` animation frames, each painting the
// 40-row band once on a visible canvas. The page rests between rounds and posts a message as a
// round starts and ends, so the caller can sample the CPU of the whole browser around it.
export function runBandRounds(rounds: number, frames: number, report: (message: string) => void): void {
  const rowHeight = 20;
  const columns = layoutLadderColumns(COLUMNS, 60);
  const ctx = canvas(360, 40 * rowHeight, false);
  const prices = Array.from({ length: 99 }, (_, i) => (99 - i) / 100);
  const theme = ladderTheme({ look: "dark-v2" });
  const history = [0.5, 0.51, 0.5, 0.49, 0.5, 0.52, 0.51];
  const rest = (ms: number) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise<number>((r) => requestAnimationFrame(r));
  const paintOnce = (f: number) => {
    const state: Record<string, { lay?: number; back?: number; traded?: number }> = {};
    prices.forEach((p, i) => (state[String(p)] = { lay: i > 50 ? 100 + ((i * 7 + f) % 700) : 0, back: i <= 50 ? 90 + ((i * 5 + f) % 300) : 0, traded: (i * 37 + f) % 500 }));
    const rows = buildLadderRows({ state, best: { lay: 0.49, back: 0.5 }, backRoute: {}, layRoute: {}, lastPriceTraded: 0.5 }, prices);
    paintLadder(ctx, {
      rows, columns, rowHeight, scrollTop: 30 * rowHeight,
      viewportWidth: 360, viewportHeight: 40 * rowHeight, theme, bandStart: 30, bandEnd: 70,
      history, unmatchedByPrice: { "0.55": group() }, maxTraded: 500, depthMax: { lay: 800, back: 400 }, dataCells: true,
      flashAt: (p) => (p === 0.5 && f % 2 ? { alpha: 1, size: 12 } : undefined), bestBack: 0.5, bestLay: 0.49, lastPriceTraded: 0.5,
    });
  };
  void (async () => {
    for (let f = 0; f < 60; f++) {
      await frame();
      paintOnce(f);
    }
    for (let r = 0; r < rounds; r++) {
      await rest(300);
      report(`start ${r}`);
      let paintMs = 0;
      for (let f = 0; f < frames; f++) {
        await frame();
        const t0 = performance.now();
        paintOnce(f);
        paintMs += performance.now() - t0;
      }
      report(`end ${r} ${paintMs.toFixed(3)}`);
    }
    report("done");
  })();
}
