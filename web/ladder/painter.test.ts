import { describe, expect, it } from "vitest";
import {
  buildLadderRows,
  ladderTradedSums,
  createLadderPaintMemo,
  createTradeFlashStore,
  formatTradedAmount,
  gridLineWidth,
  hitTestOrderPill,
  ladderColumnFonts,
  ladderFontPx,
  ladderTheme,
  ladderThemeColours,
  layoutLadderColumns,
  paintLadder,
  paintLadderHeader,
  tradeFlashSide,
  unmatchedByPrice,
  type LadderRow,
} from "./painter";

// Records what a painter fills, with the colour and alpha of each rectangle.
function recorder() {
  const fills: Array<{ x: number; y: number; w: number; h: number; colour: string; alpha: number }> = [];
  const texts: Array<{ text: string; colour: string }> = [];
  const ctx = {
    fillStyle: "",
    globalAlpha: 1,
    font: "",
    textAlign: "",
    textBaseline: "",
    fillRect(x: number, y: number, w: number, h: number) {
      fills.push({ x, y, w, h, colour: String(this.fillStyle), alpha: this.globalAlpha });
    },
    clearRect() {},
    fillText(text: string) {
      texts.push({ text, colour: String(this.fillStyle) });
    },
    beginPath() {}, moveTo() {}, lineTo() {}, closePath() {}, fill() {}, save() {}, restore() {}, rect() {}, clip() {},
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, fills, texts };
}

// A canvas of whole CSS pixels that keeps, per pixel, what was composed onto it since it was last
// cleared: an opaque fill replaces, a translucent fill, a text or a path mark is added on top.
function raster(width: number, height: number) {
  const px: string[] = new Array(width * height).fill("");
  let clip: number[] | null = null;
  const stack: { clip: number[] | null; fillStyle: string; globalAlpha: number; font: string }[] = [];
  const clears: number[] = [];
  const each = (x: number, y: number, w: number, h: number, fn: (i: number) => void) => {
    for (let j = Math.max(0, Math.floor(y)); j < Math.min(height, Math.ceil(y + h)); j++) {
      for (let i = Math.max(0, Math.floor(x)); i < Math.min(width, Math.ceil(x + w)); i++) {
        const [cx, cy] = [i + 0.5, j + 0.5];
        if (cx < x || cx >= x + w || cy < y || cy >= y + h) continue;
        if (clip && (cx < clip[0]! || cx >= clip[0]! + clip[2]! || cy < clip[1]! || cy >= clip[1]! + clip[3]!)) continue;
        fn(j * width + i);
      }
    }
  };
  const mark = (x: number, y: number, what: string) => each(Math.floor(x), Math.floor(y), 1, 1, (i) => (px[i] += what));
  let path: number[] = [];
  const ctx = {
    fillStyle: "", globalAlpha: 1, font: "", textAlign: "", textBaseline: "",
    clearRect(x: number, y: number, w: number, h: number) {
      clears.push(y);
      each(x, y, w, h, (i) => (px[i] = ""));
    },
    fillRect(x: number, y: number, w: number, h: number) {
      const opaque = this.globalAlpha === 1 && /^#[0-9a-f]{6}$/i.test(this.fillStyle);
      each(x, y, w, h, (i) => (px[i] = opaque ? this.fillStyle : `${px[i]}+${this.fillStyle}@${this.globalAlpha}`));
    },
    fillText(text: string, x: number, y: number) {
      mark(x, y - 1, `|${this.font}:${this.fillStyle}@${this.globalAlpha}:${text}`);
    },
    beginPath() { path = []; }, closePath() {}, lineTo() {}, rect(...r: number[]) { path = r; },
    moveTo(x: number, y: number) { path = [x, y]; },
    fill() { mark(path[0]!, path[1]!, `^${this.fillStyle}`); },
    clip() { clip = path; },
    save() { stack.push({ clip, fillStyle: this.fillStyle, globalAlpha: this.globalAlpha, font: this.font }); },
    restore() { const s = stack.pop()!; clip = s.clip; Object.assign(this, { fillStyle: s.fillStyle, globalAlpha: s.globalAlpha, font: s.font }); },
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, px, clears };
}

const row = (over: Partial<LadderRow>): LadderRow => ({
  price: 0.5, lay: 0, back: 0, traded: 0, hasLay: false, hasBack: false, isLastTraded: false,
  isInsideLay: false, isInsideBack: false, isFirst3Lay: false, isFirst3Back: false, ...over,
});

describe("ladder geometry and fonts", () => {
  it.each([
    [["history", "pnl", "lay", "center", "back"], 50, { history: 0.5, center: 1.5 }, [[0, 25], [25, 50], [75, 50], [125, 75], [200, 50]]],
    [["a", "b", "c"], 10, { a: 3, b: 0.4, c: 0.4 }, [[0, 10], [10, 10], [20, 10]]],
    [["a", "b"], 40, { a: 1 }, [[0, 40], [40, 40]]],
  ])("lays out %j at %d px", (keys, width, factors, expected) => {
    expect(layoutLadderColumns(keys, width, factors).map((c) => [c.x, c.width])).toEqual(expected);
  });

  it.each([[20, 12], [40, 18], [10, 9]])("base text size of a %d px row is %d", (h, px) => expect(ladderFontPx(h)).toBe(px));

  it.each([[undefined, 20, 1], [0, 20, 0], [5, 20, 3], [-2, 20, 1], [1, 5, 0.5]])("grid weight %j at %d px", (w, h, px) => {
    expect(gridLineWidth(h, w)).toBe(px);
  });

  it("maps per-column fonts from the settings' column names", () => {
    expect(ladderColumnFonts({ sell: "mono", buy: "papyrus" }, { center: 40, pnl: 0 })).toEqual({
      lay: { family: "Consolas, 'Courier New', monospace" },
      center: { size: 28 },
    });
    expect(ladderColumnFonts({}, {})).toBeUndefined();
  });

  it.each([[999.456, "999.46"], [10000.4, "10000"], ["x", "0"]])("traded amount %j", (v, text) => expect(formatTradedAmount(v)).toBe(text));
});

describe("row model and resting orders", () => {
  const runner = {
    state: { "0.5": { lay: 10, back: 0 }, "0.52": { back: 4, traded: 3, ownTraded: 7 } },
    best: { lay: 0.5, back: 0.52 },
    backRoute: { tokenId: "a" },
    layRoute: { tokenId: "b" },
    lastPriceTraded: 0.52,
    grid: { lowest: { lay: [0.5, 0.49] }, highest: { back: [[0.52, 4]] } },
    activeOrders: {
      unmatched: [
        { price: 0.5, side: "BUY", size: 5, _lifecycleState: "pending-place" },
        { price: 0.5, side: "SELL", size: 2, _lifecycleState: "pending-cancel" },
        { price: 0.51, side: "BUY", size: 0.001 },
      ],
    },
  };

  it("builds rows lazily with the two-token inside rules", () => {
    const rows = buildLadderRows(runner, [0.5, 0.51, 0.52]);
    expect(rows.rowAt(0)).toMatchObject({ lay: 10, hasLay: true, isInsideLay: true, isInsideBack: true, isFirst3Lay: true });
    expect(rows.rowAt(2)).toMatchObject({ back: 4, traded: 7, isLastTraded: true, isInsideLay: true, isInsideBack: true, isFirst3Back: true });
    expect(rows.rowAt(1)).toBe(rows.rowAt(1));
    expect(buildLadderRows(runner, []).rowAt(0)).toBeUndefined();
  });

  it("reads a row's depths alone as its row has them, and a price list changed in place afresh", () => {
    const prices: (number | string)[] = [0.5, "0.51", 0.52, 0.53];
    const reader = buildLadderRows(runner, prices);
    reader.rowAt(2);
    const depths = prices.map((_, i) => ({ ...reader.depthAt(i)! }));
    expect(depths).toEqual(prices.map((_, i) => ({ lay: reader.rowAt(i)!.lay, back: reader.rowAt(i)!.back })));
    expect(depths.slice(0, 3)).toEqual([{ lay: 10, back: 0 }, { lay: 0, back: 0 }, { lay: 0, back: 4 }]);
    expect(reader.depthAt(-1)).toBeUndefined();
    expect(reader.depthAt(4)).toBeUndefined();
    // The same list, read before with other prices, now names 0.52 first.
    prices[0] = 0.52;
    const again = buildLadderRows(runner, prices);
    expect(again.depthAt(0)).toEqual({ lay: 0, back: 4 });
    expect(again.rowAt(0)).toMatchObject({ price: 0.52, back: 4, traded: 7, isFirst3Back: true });
    expect(ladderTradedSums(runner, prices)).toEqual(ladderTradedSums(runner, [0.52, 0.51, 0.52, 0.53]));
  });

  it("groups resting orders by price with the strongest state and queue ahead", () => {
    const groups = unmatchedByPrice(runner, {
      getDisplayAmount: ({ bet }) => (bet as { size: number }).size,
      sumOrdersByOdd: ({ orders }) => orders.length,
      isBack: (s) => s === "BUY",
      isLay: (s) => s === "SELL",
    });
    expect(Object.keys(groups)).toEqual(["0.5"]);
    expect(groups["0.5"]).toMatchObject({ state: "pending-cancel", sides: { back: 5, lay: 2 }, sum: 2, queueAhead: { lay: 8 } });
    const columns = layoutLadderColumns(["lay", "center", "back"], 40);
    const hit = (y: number) => hitTestOrderPill({ x: 50, y, scrollTop: 0, rowHeight: 20, columns, rows: [0.5], unmatchedByPrice: groups })?.side;
    expect([hit(4), hit(15)]).toEqual(["back", "lay"]);
  });
});

describe("flashes", () => {
  it("sums notes within the flash and starts again after it", () => {
    const store = createTradeFlashStore({ durationMs: 750 });
    store.note(0.5, 10, 1000);
    store.note(0.5, 5, 1500);
    expect(store.flashAt(0.5, 2000)).toEqual({ alpha: 1, size: 15 });
    expect(store.flashAt(0.5, 2250)).toBeUndefined();
    store.note(0.5, 3, 2300);
    expect(store.flashAt(0.5, 2400)?.size).toBe(3);
    expect(store.active(4000)).toBe(false);
  });

  it.each([
    [0.5, {}, { bestBack: 0.5, bestLay: 0.52 }, "lay"],
    [0.52, {}, { bestBack: 0.5, bestLay: 0.52 }, "back"],
    [0.55, {}, { bestBack: 0.5, bestLay: 0.52 }, "back"],
    [0.4, {}, { bestBack: 0.5, bestLay: 0.52 }, "lay"],
    [0.3, { hasLay: true }, {}, "back"],
  ])("a trade at %d flashes in %s", (price, r, bests, side) => {
    expect(tradeFlashSide(price, row(r), bests)).toBe(side === "lay" ? "lay" : side);
  });
});

describe("painter", () => {
  const columns = layoutLadderColumns(["lay", "center", "back"], 40);
  const cellFill = (fills: ReturnType<typeof recorder>["fills"], x: number) => fills.filter((f) => f.x === x && f.w === 40 && f.h === 20);

  it.each([
    ["legacy", { look: "bright-legacy", modern: false, dark: false }, "#FCA5A5", 0.5],
    ["dark", { look: "dark-v2" }, "#3B1616", 1],
  ])("fills an empty cell inside the spread in the %s look", (_, options, colour, alpha) => {
    const { ctx, fills } = recorder();
    paintLadder(ctx, { rows: [row({ isInsideLay: true })], columns, rowHeight: 20, viewportWidth: 120, viewportHeight: 20, theme: ladderTheme(options) });
    expect(cellFill(fills, 0)[0]).toMatchObject({ colour, alpha });
  });

  it("paints a flash, a resting order and the last traded price in their colours", () => {
    const { ctx, fills, texts } = recorder();
    const theme = ladderTheme({ look: "dark-v2" });
    const group = { bets: [{}], state: "live" as const, sides: { back: 5, lay: 0, close: 0 }, ourShares: { back: 0, lay: 0, close: 0 }, betsBySide: { back: [{}], lay: [], close: [] }, queueAhead: {}, sum: 5 };
    paintLadder(ctx, {
      rows: [row({ price: 0.5, back: 3, hasBack: true }), row({ price: 0.51, isLastTraded: true })],
      columns, rowHeight: 20, viewportWidth: 120, viewportHeight: 40, theme,
      flashAt: (p) => (p === 0.51 ? { alpha: 1, size: 7 } : undefined), bestBack: 0.49, bestLay: 0.52,
      unmatchedByPrice: { "0.5": group },
    });
    expect(fills.find((f) => f.x === 40 && f.y === 0 && f.w === 40)?.colour).toBe("#FBBF24");
    expect(fills.find((f) => f.x === 40 && f.y === 20 && f.w === 40)?.colour).toBe(theme.lastTradedBg);
    expect(fills.some((f) => f.y === 20 && f.colour === "#facc15")).toBe(true);
    expect(texts.map((t) => t.text)).toEqual(expect.arrayContaining(["5", "7", "3", "0.51"]));
  });

  it("shows the header shares clamped to the cell", () => {
    const { ctx, fills, texts } = recorder();
    const theme = ladderTheme({});
    paintLadderHeader(ctx, { columns, rowHeight: 20, viewportWidth: 120, theme, wom: { lay: 0.35, back: 1.2 } });
    expect(texts.map((t) => t.text).filter((t) => t.endsWith("%"))).toEqual(["35%", "100%"]);
    expect(fills.find((f) => f.colour === theme.backWom)?.w).toBe(40);
  });

  it("applies only valid skin colours that differ from the theme", () => {
    const t = ladderThemeColours({ look: "dark-v2" }, { "dark-v2": { layCell: "#010203", backCell: "nope", bg: "#0E0E0E" } });
    expect([t.layCell, t.backCell]).toEqual(["#010203", ladderTheme({ look: "dark-v2" }).backCell]);
  });

  describe("with a paint memo", () => {
    const keys = ["history", "pnl", "lay", "center", "back", "traded"];
    const wide = layoutLadderColumns(keys, 30, { center: 1.5 });
    const prices = Array.from({ length: 30 }, (_, i) => Math.round((0.65 - i / 100) * 100) / 100);
    const group = { bets: [{}], state: "live" as const, sides: { back: 5, lay: 2, close: 0 }, ourShares: { back: 0, lay: 0, close: 0 }, betsBySide: { back: [{}], lay: [{}], close: [] }, queueAhead: {}, sum: 7 };
    // A busy band: depth on both sides, volume, a resting order, a flash, history and P&L.
    const band = (back: number, depthAt: (p: number) => number, over: Record<string, unknown> = {}) => {
      const state: Record<string, unknown> = {};
      for (const p of prices) state[String(p)] = p <= back ? { back: depthAt(p), traded: 50 } : { lay: depthAt(p) };
      const runner = { state, best: { back, lay: back + 0.01 }, backRoute: {}, layRoute: {}, lastPriceTraded: back, grid: { lowest: { lay: [back + 0.01] }, highest: { back: [back] } } };
      const rows = buildLadderRows(runner, prices, { exitPnLByPrice: { "0.5": 2.5, "0.48": -1 } });
      return {
        rows, columns: wide, rowHeight: 20, scrollTop: 100, viewportWidth: 195, viewportHeight: 600,
        theme: ladderTheme({ look: "dark-v2" }), bandStart: 5, bandEnd: 25, dataCells: true, depthMax: { lay: 400, back: 400 }, maxTraded: 50,
        unmatchedByPrice: { "0.45": group }, history: [back, 0.5, 0.52], bestBack: back, bestLay: back + 0.01,
        flashAt: (p: number) => (p === 0.47 ? { alpha: 1, size: 12 } : undefined), fontByColumn: { back: { size: 16 } },
        ...over,
      };
    };
    const rowOf = (y: number) => Math.round((y + 100) / 20);

    it("draws only the rows whose drawing changed, and leaves the band as a fresh paint would", () => {
      const memo = createLadderPaintMemo();
      const shown = raster(195, 600);
      paintLadder(shown.ctx, { ...band(0.5, () => 100), memo });
      expect(shown.clears.map(rowOf)).toEqual(Array.from({ length: 20 }, (_, i) => i + 5));
      expect(memo.size).toBe(20);
      shown.clears.length = 0;
      // The best back moves down a tick and the depth at two prices changes.
      const next = band(0.49, (p) => (p === 0.55 || p === 0.42 ? 150 : 100));
      paintLadder(shown.ctx, { ...next, memo });
      const fresh = raster(195, 600);
      paintLadder(fresh.ctx, next);
      expect(shown.px).toEqual(fresh.px);
      // The two depths, the old and new best back, and the tick that stops being a first-three lay.
      expect(shown.clears.map(rowOf).sort((a, b) => a - b)).toEqual([10, 14, 15, 16, 23]);
      shown.clears.length = 0;
      paintLadder(shown.ctx, { ...next, memo });
      expect(shown.clears).toEqual([]);
    });

    it("leaves rows alone when the side's largest size moves their bars by less than half a device pixel", () => {
      // Depth 100 against a largest size of 400 is a bar of half the cell; 402 moves it by 0.04 px,
      // 480 by 1.4 px: every row of the band has depth. The volume bars stay as they are throughout.
      const redrawn = (pixelRatio: number | undefined, nextMax: number) => {
        const memo = createLadderPaintMemo();
        const shown = raster(195, 600);
        paintLadder(shown.ctx, { ...band(0.5, () => 100), memo, pixelRatio });
        shown.clears.length = 0;
        const next = { ...band(0.5, () => 100), depthMax: { lay: nextMax, back: nextMax }, pixelRatio };
        paintLadder(shown.ctx, { ...next, memo });
        const fresh = raster(195, 600);
        paintLadder(fresh.ctx, next);
        expect(shown.px).toEqual(fresh.px);
        return shown.clears.length;
      };
      expect([redrawn(1, 402), redrawn(2, 402), redrawn(1, 480), redrawn(undefined, 402)]).toEqual([0, 0, 20, 20]);
    });

    it("ends the depth and volume bars on whole device pixels", () => {
      const { ctx, fills } = recorder();
      const theme = ladderTheme({ look: "dark-v2" });
      paintLadder(ctx, { ...band(0.5, () => 123), maxTraded: 70, pixelRatio: 2, memo: undefined, bandStart: undefined, bandEnd: undefined, theme });
      const bars = fills.filter((f) => f.colour === theme.tradedBar || f.colour === theme.layBar || f.colour === theme.backBar);
      expect(bars.length).toBeGreaterThan(0);
      for (const f of bars) expect(Math.abs(f.w * 2 - Math.round(f.w * 2))).toBeLessThan(1e-9);
    });

    it("draws the whole band again after a clear or a scroll, and keeps no more rows than one band", () => {
      const memo = createLadderPaintMemo();
      const shown = raster(195, 600);
      paintLadder(shown.ctx, { ...band(0.5, () => 100), memo });
      memo.clear();
      shown.clears.length = 0;
      paintLadder(shown.ctx, { ...band(0.5, () => 100), memo });
      expect(shown.clears).toHaveLength(20);
      shown.clears.length = 0;
      paintLadder(shown.ctx, { ...band(0.5, () => 100), memo, scrollTop: 80, bandStart: 4, bandEnd: 14 });
      expect([shown.clears.length, memo.size]).toEqual([10, 10]);
    });

    it("leaves an unchanged header alone and draws a changed one whole", () => {
      const memo = createLadderPaintMemo();
      const header = (lay: number) => ({ columns: wide, rowHeight: 20, viewportWidth: 195, theme: ladderTheme({}), wom: { lay, back: 1 - lay }, lastPriceTraded: 0.5, memo });
      const shown = raster(195, 20);
      paintLadderHeader(shown.ctx, header(0.4));
      paintLadderHeader(shown.ctx, header(0.4));
      expect(shown.clears).toHaveLength(1);
      paintLadderHeader(shown.ctx, header(0.6));
      const fresh = raster(195, 20);
      paintLadderHeader(fresh.ctx, { ...header(0.6), memo: undefined });
      expect([shown.clears.length, shown.px]).toEqual([2, fresh.px]);
    });
  });

  it("draws no grid lines with weight 0", () => {
    const { ctx, fills } = recorder();
    const theme = ladderTheme({});
    paintLadder(ctx, { rows: [row({})], columns, rowHeight: 20, viewportWidth: 120, viewportHeight: 20, theme, gridWeight: 0 });
    expect(fills.some((f) => f.colour === theme.cellBorder)).toBe(false);
  });
});
