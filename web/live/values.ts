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

// Venue list fields arrive as lists or as JSON text.
export function venueList(v: unknown): unknown[] {
  if (Array.isArray(v)) return v;
  if (typeof v !== "string") return [];
  try {
    const parsed = JSON.parse(v);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}
