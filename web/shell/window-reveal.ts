// Window-slot calls the boot makes: the one-time import of the places earlier versions remembered,
// and the reveal fallback of market windows.
import { currentWindow, invoke, type CurrentWindow } from "../platform/shell";
import { legacyPlacesBySlot } from "./window-placement";

// The window places earlier versions kept in local storage, per slot (1 to 100, at most six each).
export function savedPlacesByScreenCount(): Record<string, unknown[]> {
  return legacyPlacesBySlot();
}

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

let legacyImport: Promise<boolean> | null = null;

// At most once per page: a running or successful import is shared, a failed one is forgotten so
// that the next call tries again.
export function importLegacyWindowPlaces(
  call: Invoke = invoke,
  readPlaces: () => Record<string, unknown[]> = savedPlacesByScreenCount,
): Promise<boolean> {
  if (legacyImport) return legacyImport;
  const run: Promise<boolean> = Promise.resolve()
    .then(() => call("window_slot_import", { places: readPlaces() }))
    .then(
      (answer) => answer === true,
      () => {
        if (legacyImport === run) legacyImport = null;
        return false;
      },
    );
  legacyImport = run;
  return run;
}

// Slot claims wait for the import once it has been started.
export function pendingLegacyImport(): Promise<boolean> | null {
  return legacyImport;
}

export function resetLegacyImportForTests(): void {
  legacyImport = null;
}

// Asks the native slot system to show a market window at its slot; when that fails and the window
// is hidden, shows it here instead.
export interface RevealableWindow {
  readonly label: string;
  isVisible(): Promise<boolean>;
  show(): Promise<void>;
}

export async function revealWindowSlot(win: RevealableWindow, call: Invoke = invoke): Promise<boolean> {
  try {
    return (await call("window_slot_reveal", { label: win.label })) === true;
  } catch {
    if (await win.isVisible()) return false;
    await win.show();
    return true;
  }
}

export interface PlacementProgress {
  isPlacing(): boolean;
  whenPlaced(): Promise<void>;
}

// No placement decision is running until the placement code marks one.
const NOT_PLACING: PlacementProgress = { isPlacing: () => false, whenPlaced: () => Promise.resolve() };

export const REVEAL_FALLBACK_MS = 3000;
export const REVEAL_DEADLINE_MS = 10_000;

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Shows a market window that nothing else revealed: after 3 s, or once its placement has finished
// (at most 10 s from the start).
export async function ensureWindowRevealed(
  win: CurrentWindow = currentWindow(),
  placement: PlacementProgress = NOT_PLACING,
  call: Invoke = invoke,
): Promise<void> {
  await delay(REVEAL_FALLBACK_MS);
  if (placement.isPlacing()) {
    await Promise.race([placement.whenPlaced(), delay(REVEAL_DEADLINE_MS - REVEAL_FALLBACK_MS)]);
  }
  await revealWindowSlot(win, call);
}
