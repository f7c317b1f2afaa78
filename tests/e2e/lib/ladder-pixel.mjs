// Reading a market window's ladder as it is painted. `ladderCell` runs in the page (pass it to
// `execute` as source): where a price's row sits in one runner's ladder, and the pixel the
// ladder's canvas shows there, 5 px inside the cell's left edge (where a size bar starts).
// Rows run in cents from the top whatever the price format.
export const ladderCell = (selection, price, column, scroll = true) => {
  const host = document.querySelector(`[data-testid="market-ladder"][data-selection="${selection}"]`);
  const rows = host?.querySelector(".pm-ladder-rows");
  const spacer = rows?.querySelector(":scope > div");
  const canvas = host?.querySelector(".pm-ladder-canvas");
  if (!rows || !spacer || !canvas) return null;
  const settings = JSON.parse(localStorage.getItem("settings") ?? "{}");
  const active = settings.ladderColumns?.active ?? [];
  const keys = active;
  const rowHeight = settings.marketGlobal?.ladderRowHeight ?? 20;
  const at = keys.indexOf(column);
  const cell = Math.max(28, Math.floor(rows.clientWidth / keys.length));
  const index = Math.round(price * 100) - 1;
  if (scroll) rows.scrollTop = Math.max(0, index * rowHeight - rows.clientHeight / 2);
  const r = spacer.getBoundingClientRect();
  const x = r.left + at * cell + 5;
  const y = r.top + index * rowHeight + 5;
  const c = canvas.getBoundingClientRect();
  const scale = canvas.width / c.width;
  const px = Array.from(canvas.getContext("2d").getImageData(Math.floor((x - c.left) * scale), Math.floor((y - c.top) * scale), 1, 1).data);
  return { x, y, px, keys };
};

// An RGB(A) pixel as "#RRGGBB".
export const hex = (rgb) => `#${rgb.slice(0, 3).map((v) => v.toString(16).padStart(2, "0")).join("")}`.toUpperCase();
