// Facts about this page read once when the entry script is evaluated.
import { currentLabel, hasNativeBridge } from "../platform/shell";
import logoUrl from "./assets/logo.png";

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

// The address of the remote blocked-version list; a build setting, empty when the build gives none.
export const BLOCKED_VERSIONS_URL: string = String(import.meta.env.VITE_BLOCKED_VERSIONS_URL ?? "");
