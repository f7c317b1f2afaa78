// Where a ladder's cells sit on the page and what its canvas shows there, for the page tests that
// click prices and read pixels. A ladder is found by its host: `.qv-ladder-host[data-market=id]`.
import { resolveColumnKeys } from "../../ladder/ladder-model";
import { ladderThemeColours } from "../../ladder/painter";

type Dict = Record<string, unknown>;

// Where a price's row and a column's cell sit on the page, for clicks and pixel reads.
export function cellPoint(marketId: string, price: number, column: string): { x: number; y: number } | null {
  const host = document.querySelector(`.qv-ladder-host[data-market="${marketId}"]`);
  const spacer = host?.querySelector(".pm-ladder-rows > div") as HTMLElement | null;
  if (!spacer) return null;
  const settings = JSON.parse(localStorage.getItem("settings") ?? "{}") as { ladderColumns?: { active?: string[] }; marketGlobal?: { ladderRowHeight?: number } };
  const keys = resolveColumnKeys(settings.ladderColumns?.active);
  const rowHeight = settings.marketGlobal?.ladderRowHeight ?? 20;
  const at = keys.indexOf(column);
  const rows = host!.querySelector(".pm-ladder-rows") as HTMLElement;
  const cell = Math.max(28, Math.floor(rows.clientWidth / keys.length));
  const index = Math.round(price * 100) - 1;
  const r = spacer.getBoundingClientRect();
  return { x: r.left + at * cell + 4, y: r.top + index * rowHeight + 4 };
}

// One pixel of a ladder's rows canvas at a page point.
export function pixelAt(marketId: string, x: number, y: number): number[] {
  const canvas = document.querySelector(`.qv-ladder-host[data-market="${marketId}"] .pm-ladder-canvas`) as HTMLCanvasElement;
  const r = canvas.getBoundingClientRect();
  const scale = canvas.width / r.width;
  const ctx = canvas.getContext("2d")!;
  return Array.from(ctx.getImageData(Math.floor((x - r.left) * scale), Math.floor((y - r.top) * scale), 1, 1).data);
}

// The cell colours of the stored look and skin, as the ladder resolves them.
function storedColours() {
  const mg = (JSON.parse(localStorage.getItem("settings") ?? "{}") as { marketGlobal?: Dict }).marketGlobal ?? {};
  return ladderThemeColours({ look: mg.ladderLook, invert: mg.invertedColorsInLadder === true, highlightBorder: mg.oldLadderNoBorder !== true }, mg.ladderSkin);
}

export const backCellColour = (): string => storedColours().backCell;
export const layCellColour = (): string => storedColours().layCell;
