// Ladder codes: one line of text that carries the ladder-layout settings that differ from the
// shipped ones, so a layout can be pasted to another user. Pure.
import { deepEqual, isPlainObject } from "./settings-model";
import { collectLayoutTokens, diffLayoutValues, LAYOUT_FILE_ERRORS, MAX_LAYOUT_FILE_LENGTH, parseLadderLayoutFile, validateLayoutTokens, type IgnoredToken, type LayoutPatch } from "./layouts";

export const LADDER_CODE_PREFIX = "QV1-";
export const MAX_LADDER_CODE_LENGTH = 16 * 1024;

export const LADDER_CODE_ERRORS = Object.freeze({
  tooLong: "That code is far too long to be a ladder layout.",
  newer: "That code was made by a newer version of Quorvellan.",
  notCode: "That does not look like a ladder code.",
  incomplete: "That code looks incomplete — copy the whole line and try again.",
  unreadable: "That code could not be read — copy the whole line and try again.",
  notObject: "That code carries no settings.",
  nothingUsable: "That code carries nothing this build can apply.",
});

// Two-letter key of every layout token; the keys are part of the code format and never change.
export const LADDER_CODE_KEYS: Readonly<Record<string, string>> = Object.freeze({
  "look.theme": "th", "look.swapSides": "ss", "look.brightBorders": "bb", "look.colours": "cl", "look.cryptoPrices": "cp",
  "size.rowHeight": "rh", "size.width": "wd", "size.fillWindow": "fw", "size.font": "fo", "size.fontPerLook": "lf", "size.boldAll": "ba",
  "cells.shadeByDepth": "sd", "cells.highlightBest3": "h3", "cells.gridLines": "gl", "cells.flashOnTrade": "ft", "cells.flashOpacity": "fy",
  "cells.exchangeStakeOnOrders": "os", "cells.restingOrderOn": "ro",
  "columns.order": "co", "columns.widths": "cw", "columns.bold": "cb", "columns.fonts": "cf", "columns.textSizes": "cs",
  "format.highOddsTop": "ho", "format.steps99": "s9", "format.priceSteps": "tv", "format.shortenNumbers": "sn", "format.priceFormat": "pf",
  "format.pnlAsPercent": "pp",
  "footer.orders": "fr", "footer.ordersOpen": "fp", "footer.splitOrders": "fs", "footer.orderTextPx": "fz", "footer.chart": "fc", "footer.chartOpen": "fk",
  "behaviour.followPrice": "bf", "behaviour.recentreOnClick": "br", "behaviour.dragReprice": "bd",
});
const TOKEN_OF_KEY: ReadonlyMap<string, string> = new Map(Object.entries(LADDER_CODE_KEYS).map(([token, key]) => [key, token]));

// FNV-1a 32 over UTF-16 code units, in base 36, four characters.
export function ladderCodeCheck(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(36).padStart(4, "0").slice(-4);
}

function toBase64Url(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64Url(text: string): Uint8Array {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) throw new Error("not base64url");
  const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((text.length + 3) % 4));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

const DEFAULT_TOKENS = collectLayoutTokens({});

export function encodeLadderCode(settings: unknown): { code: string; changed: number } {
  const tokens = collectLayoutTokens(settings);
  const payload: Record<string, unknown> = {};
  for (const [token, key] of Object.entries(LADDER_CODE_KEYS)) {
    const [group, member] = token.split(".") as [string, string];
    const value = tokens[group]?.[member];
    if (!deepEqual(value, DEFAULT_TOKENS[group]?.[member])) payload[key] = value;
  }
  const body = toBase64Url(new TextEncoder().encode(JSON.stringify(payload)));
  return { code: `${LADDER_CODE_PREFIX}${body}.${ladderCodeCheck(body)}`, changed: Object.keys(payload).length };
}

export type DecodedLadderCode =
  | { ok: true; patches: LayoutPatch[]; ignored: IgnoredToken[] }
  | { ok: false; error: string; ignored?: IgnoredToken[] };

export function decodeLadderCode(input: unknown): DecodedLadderCode {
  const text = typeof input === "string" ? input.trim() : "";
  if (text.length > MAX_LADDER_CODE_LENGTH) return { ok: false, error: LADDER_CODE_ERRORS.tooLong };
  if (!text.startsWith(LADDER_CODE_PREFIX)) return { ok: false, error: text.startsWith("QV") ? LADDER_CODE_ERRORS.newer : LADDER_CODE_ERRORS.notCode };
  const rest = text.slice(LADDER_CODE_PREFIX.length);
  const dot = rest.lastIndexOf(".");
  if (dot <= 0 || rest.slice(dot + 1) !== ladderCodeCheck(rest.slice(0, dot))) return { ok: false, error: LADDER_CODE_ERRORS.incomplete };
  let payload: unknown;
  try {
    payload = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(fromBase64Url(rest.slice(0, dot))));
  } catch {
    return { ok: false, error: LADDER_CODE_ERRORS.unreadable };
  }
  if (!isPlainObject(payload)) return { ok: false, error: LADDER_CODE_ERRORS.notObject };
  const layout: Record<string, Record<string, unknown>> = {};
  for (const [key, value] of Object.entries(payload)) {
    const token = TOKEN_OF_KEY.get(key);
    if (!token) continue;
    const [group, member] = token.split(".") as [string, string];
    (layout[group] ??= {})[member] = value;
  }
  const { patches, ignored } = validateLayoutTokens(layout);
  if (!patches.length) return { ok: false, error: LADDER_CODE_ERRORS.nothingUsable, ignored };
  return { ok: true, patches, ignored };
}

export const looksLikeLadderCode = (text: unknown): boolean => typeof text === "string" && text.trim().startsWith("QV");

// ---- import sheet -------------------------------------------------------------------------------

export const LAYOUT_FILE_READ_ERRORS = Object.freeze({
  tooBig: LAYOUT_FILE_ERRORS.tooBig,
  unreadable: "That file could not be read.",
});

// Refuses an oversized file on its size alone, before any of it is read.
export async function readLayoutImportFile(file: { size: number; text(): Promise<string> }): Promise<{ ok: true; text: string } | { ok: false; error: string }> {
  if (!(file.size <= MAX_LAYOUT_FILE_LENGTH)) return { ok: false, error: LAYOUT_FILE_READ_ERRORS.tooBig };
  try {
    return { ok: true, text: await file.text() };
  } catch {
    return { ok: false, error: LAYOUT_FILE_READ_ERRORS.unreadable };
  }
}

export type ImportVerdict =
  | { tone: "bad"; status: string; patches: []; ignored: IgnoredToken[] }
  | { tone: "good" | "info"; status: string; patches: LayoutPatch[]; ignored: IgnoredToken[]; changes: { label: string; items: string[] }[] };

// What the import sheet shows for the text in its field, judged against the stored settings.
export function judgeLayoutImport(input: string, settings: unknown): ImportVerdict | null {
  const text = input.trim();
  if (!text) return null;
  const read = looksLikeLadderCode(text) ? decodeLadderCode(text) : parseLadderLayoutFile(text);
  if (!read.ok) return { tone: "bad", status: read.error, patches: [], ignored: read.ignored ?? [] };
  const diff = diffLayoutValues(read.patches, settings);
  if (!diff.total) return { tone: "info", status: "Your ladder already matches this — nothing to change.", patches: read.patches, ignored: read.ignored, changes: [] };
  const status = diff.total === 1 ? "Valid code — 1 setting will change." : `Valid code — ${diff.total} settings will change.`;
  return { tone: "good", status, patches: read.patches, ignored: read.ignored, changes: diff.groups };
}

export function skippedLine(ignored: readonly IgnoredToken[]): string {
  const reasons = [...new Set(ignored.map((i) => i.why))];
  if (!reasons.length) return "";
  return `Skipped: ${reasons.slice(0, 4).join("; ")}${reasons.length > 4 ? ", and more" : ""}.`;
}
