// Facts about this page read once when the entry script is evaluated.
import { currentLabel, hasNativeBridge } from "../platform/shell";
import logoUrl from "./assets/logo.png";
// The same logo at 64 pixels: the title bar draws it 20 pixels wide, and decoding and scaling the
// full picture took the first frame several milliseconds.
import titleBarLogoUrl from "./assets/logo-title-bar.png";

// A page outside the desktop shell (the page tests) has no label of its own; it is treated as the
// main window, which is also what its address ("index.html" without a route) means.
function readLabel(): string {
  try {
    return hasNativeBridge() ? currentLabel() : "main";
  } catch {
    return "main";
  }
}

export const WINDOW_LABEL: string = readLabel();

// Tells an existing installation from a first start; unreadable storage counts as existing so
// that a settings migration never resets a user's settings by mistake.
function readHadStoredSettings(): boolean {
  try {
    return window.localStorage.getItem("settings") !== null;
  } catch {
    return true;
  }
}

export const hadStoredSettings: boolean = readHadStoredSettings();

export const APP_LOGO_URL: string = logoUrl;
export const TITLE_BAR_LOGO_URL: string = titleBarLogoUrl;

// The address of the remote blocked-version list; a build setting, empty when the build gives none.
export const BLOCKED_VERSIONS_URL: string = String(import.meta.env.VITE_BLOCKED_VERSIONS_URL ?? "");
