// Opens the market insight window of one runner (or of the whole market), or brings the open one
// forward: its label names the market and the selection, its address carries the parameters the
// page reads, and its size is the one the last insight window was left at.
import { marketInsightLabel } from "../../shell/constants";
import { createWindow, getWindow } from "../../platform/shell";
import type { RosterEntry } from "../insight-controller";

export interface InsightWindowRequest {
  market: string;
  runner?: string;
  name?: string;
  event?: string;
  mkt?: string;
  cond?: string;
  yes?: string;
  tab?: "holders" | "activity";
  roster?: RosterEntry[];
}

export const DEFAULT_INSIGHT_SIZE = { width: 720, height: 560 };

export function insightWindowUrl(r: InsightWindowRequest): string {
  const q = new URLSearchParams();
  for (const key of ["market", "runner", "name", "event", "mkt", "cond", "yes", "tab"] as const) {
    const v = r[key];
    if (v) q.set(key, v);
  }
  if (r.roster?.length) q.set("roster", JSON.stringify(r.roster));
  return `index.html#/marketInsight?${q.toString()}`;
}

export function rememberedInsightSize(stored: string | null): { width: number; height: number } {
  try {
    const v = JSON.parse(stored ?? "") as { width?: unknown; height?: unknown };
    const width = Number(v?.width);
    const height = Number(v?.height);
    if (Number.isFinite(width) && Number.isFinite(height) && width > 150 && height > 150) return { width: Math.round(width), height: Math.round(height) };
  } catch {
    // The default size.
  }
  return DEFAULT_INSIGHT_SIZE;
}

export async function openInsightWindow(r: InsightWindowRequest): Promise<string> {
  const label = marketInsightLabel(r.market, r.runner || "all");
  const open = await getWindow(label);
  if (open) {
    await open.unminimize().catch(() => undefined);
    await open.setFocus().catch(() => undefined);
    return label;
  }
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem("insightWindowSize");
  } catch {
    // No storage: the default size.
  }
  await createWindow(label, { url: insightWindowUrl(r), title: "Top holders", ...rememberedInsightSize(stored), focus: true });
  return label;
}
