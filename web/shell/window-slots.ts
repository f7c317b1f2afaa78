// The pages' calls to the native window-slot commands. Every wrapper swallows failures and
// answers its fallback, so a missing command degrades to "no slot, no hint, no reveal" and the
// windows open at their default places.
import { invoke } from "../platform/shell";
import { pendingLegacyImport, revealWindowSlot } from "./window-reveal";

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

let call: Invoke = invoke;

// Unit tests route the commands to a stand-in.
export function setWindowSlotInvokeForTests(fn: Invoke | null): void {
  call = fn ?? invoke;
}

interface Labelled {
  readonly label: string;
}

export async function invokeWindowSlot<T = boolean>(name: string, args: Record<string, unknown>, fallback: T = false as T): Promise<T> {
  try {
    return (await call(name, args)) as T;
  } catch {
    return fallback;
  }
}

const isTrue = async (p: Promise<unknown>) => (await p) === true;

export interface SlotClaim {
  slot: number;
  places: Record<string, unknown>[];
  layouts: string[];
}

export async function windowSlotClaim({ label, inheritFrom }: { label: string; inheritFrom?: string | null }): Promise<SlotClaim | null> {
  const running = pendingLegacyImport();
  if (running) await running.catch(() => false);
  const answer = await invokeWindowSlot<unknown>("window_slot_claim", { label, inheritFrom: inheritFrom ?? null }, null);
  const a = answer as { slot?: unknown; places?: unknown; layouts?: unknown } | null;
  if (!a || typeof a !== "object" || !Number.isInteger(a.slot) || (a.slot as number) < 1) return null;
  const places = Array.isArray(a.places) ? a.places.filter((p): p is Record<string, unknown> => !!p && typeof p === "object" && !Array.isArray(p)) : [];
  const layouts = Array.isArray(a.layouts) ? a.layouts.filter((l): l is string => typeof l === "string" && l !== "") : [];
  return { slot: a.slot as number, places, layouts };
}

export const windowSlotHint = (win: Labelled, { panelLogical, collapsed }: { panelLogical: number; collapsed: boolean }) =>
  isTrue(invokeWindowSlot("window_slot_hint", { label: win.label, panelLogical: Math.max(0, Number(panelLogical) || 0), collapsed: !!collapsed }));

export const windowSlotRecord = (win: Labelled, { placed }: { placed?: boolean } = {}) =>
  isTrue(invokeWindowSlot("window_slot_record", placed === true ? { label: win.label, placed: true } : { label: win.label }));

export const windowSlotRelease = (win: Labelled) => isTrue(invokeWindowSlot("window_slot_release", { label: win.label }));
export const windowSlotUnopened = (label: string) => isTrue(invokeWindowSlot("window_slot_unopened", { label }));
export const windowSlotOpening = (label: string) => isTrue(invokeWindowSlot("window_slot_opening", { label }));

export async function windowSlotOpenerMove(label: string, { x, y }: { x: number; y: number }): Promise<boolean> {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return false;
  return isTrue(invokeWindowSlot("window_slot_opener_move", { label, x, y }));
}

export const windowSlotPlacing = (win: Labelled) => isTrue(invokeWindowSlot("window_slot_placing", { label: win.label }));

export function windowSlotReveal(win: Labelled & { isVisible(): Promise<boolean>; show(): Promise<void> }): Promise<boolean> {
  return revealWindowSlot(win, (name, args) => call(name, args)).catch(() => false);
}

export const windowSlotAwaitShown = (label: string, timeoutMs: number) =>
  isTrue(invokeWindowSlot("window_slot_await_shown", { label, timeoutMs: Math.max(0, Math.round(Number(timeoutMs) || 0)) }));

export const windowSlotSortingBegin = (win: Labelled) => isTrue(invokeWindowSlot("window_slot_sorting", { label: win.label, begin: true }));
export const windowSlotSortingEnd = (win: Labelled) => isTrue(invokeWindowSlot("window_slot_sorting", { label: win.label, begin: false }));
