// Reading venue values: numbers that may arrive as text, ids that may arrive as numbers.
export const num = (v: unknown): number | null => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() ? Number(v) : NaN;
  return Number.isFinite(n) ? n : null;
};

// Trimmed text of a text or number; null when empty.
export const idText = (v: unknown): string | null => {
  const s = typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "";
  return s || null;
};

// The first value that is present (not undefined, null or empty text).
export const first = (...values: unknown[]): unknown => values.find((v) => v !== undefined && v !== null && v !== "");
