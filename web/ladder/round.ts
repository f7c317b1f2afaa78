// Rounding of prices and amounts, apart from the price model so that modules of the first screen
// that round a figure do not bring the whole tick ladder, which is built when its module loads.

// Math-style rounding half up at the given places; never gives -0.
export function round(value: number, places = 2): number {
  const f = 10 ** places;
  const r = Math.round(value * f) / f;
  return r === 0 ? 0 : r;
}
