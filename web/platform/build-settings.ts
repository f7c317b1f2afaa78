// Values fixed when the web files are built, the OS helpers and the keyboard-shortcut blocker.
// The desktop shell's script interface travels in the same module, so every page loads one
// small platform module first.
import { callService } from "./shell";
// The start-up trace's first page mark: the scripts are fetched and parsed, and evaluation begins.
performance.mark("boot-first-module");

export * from "./shell";

export const DEV_BUILD = false;
// A plain-browser variant of the interface exists only outside the desktop program.
export const BROWSER_TEST_BUILD = false;
export const FAKE_BRIDGE_BUILD = false;
export const DEV_PROXY_BUILD = false;
export const SKIP_AGREEMENT_BUILD = false;
export const FAKE_UPDATE_BUILD = false;

const SKIP_UPDATES_VALUE = "";

export function skipUpdatesRule(skipValue: string, devBuild: boolean, fakeUpdate: boolean): boolean {
  return skipValue !== "" || (devBuild && !fakeUpdate);
}

export const SKIP_UPDATES = skipUpdatesRule(SKIP_UPDATES_VALUE, DEV_BUILD, FAKE_UPDATE_BUILD);
export const MERGE_ENABLED = true;

// The venue's image host, whose pictures the program's image proxy fetches. The native proxy has
// the same value as its build setting QV_IMAGE_HOST (src/images/CMakeLists.txt): the two must agree.
export const IMAGE_HOST = "polymarket-upload.s3.us-east-2.amazonaws.com";

export const BUILD_SETTING_KEYS = Object.freeze([
  "POLY_BUILDER_SIGNER_URL",
  "POLY_BUILDER_SIGNER_CLIENT",
  "POLY_BUILDER_SIGNER_APP",
  "POLY_BUILDER_CODE",
  "QV_TELEGRAM_URL",
  "QV_DISCORD_URL",
  "QV_STATUS_PAGE_URL",
  "QV_VENUE_TRADING_SETTINGS_URL",
] as const);

type BuildSettingKey = (typeof BUILD_SETTING_KEYS)[number];

// What the build supplied; the desktop build supplies nothing, so every default applies.
const SUPPLIED: Partial<Record<BuildSettingKey, string>> = {};

export function readBuildSetting(
  key: string,
  fallback: string,
  supplied: Partial<Record<string, string>> = SUPPLIED,
): string {
  if (!(BUILD_SETTING_KEYS as readonly string[]).includes(key)) return fallback;
  const value = supplied[key];
  return typeof value === "string" && value !== "" ? value : fallback;
}

// Built-in defaults of the builder-signing gateway and the builder attribution code.
const DEFAULT_BUILDER_SIGNER_URL = "https://gateway.quorvellan.com/builder";
const DEFAULT_BUILDER_CODE = `0x${"0".repeat(64)}`;

export const BUILDER_SIGNER_URL = readBuildSetting("POLY_BUILDER_SIGNER_URL", DEFAULT_BUILDER_SIGNER_URL);
export const BUILDER_CODE = readBuildSetting("POLY_BUILDER_CODE", DEFAULT_BUILDER_CODE);

// The community chats the main header links to, and the venue's public status page.
export const TELEGRAM_URL = readBuildSetting("QV_TELEGRAM_URL", "https://t.me/quorvellan");
export const DISCORD_URL = readBuildSetting("QV_DISCORD_URL", "https://discord.gg/quorvellan");
export const STATUS_PAGE_ORIGIN = readBuildSetting("QV_STATUS_PAGE_URL", "https://status.polymarket.com");
// The venue's own page of the account's trading settings, opened in the system browser.
export const VENUE_TRADING_SETTINGS_URL = readBuildSetting("QV_VENUE_TRADING_SETTINGS_URL", "https://polymarket.com/settings?tab=trading");

export interface EnvLogin {
  readonly signatureType: string;
  readonly privateKey: string;
  readonly address: string;
}

export const ENV_LOGIN: EnvLogin = Object.freeze({ signatureType: "", privateKey: "", address: "" });
export const HAS_ENV_LOGIN = ENV_LOGIN.signatureType !== "" && ENV_LOGIN.privateKey !== "" && ENV_LOGIN.address !== "";

// ---- OS helpers ------------------------------------------------------------------------------

export const OS_TYPE_NAMES: Readonly<Record<string, string>> = Object.freeze({
  macos: "Darwin",
  windows: "Windows_NT",
  linux: "Linux",
});

export function mapOsType(type: string): string {
  return Object.prototype.hasOwnProperty.call(OS_TYPE_NAMES, type) ? OS_TYPE_NAMES[type]! : type;
}

// The key under which the blocked-version list names versions for an OS; Linux has none.
export const OS_TO_PLATFORM_KEY: Readonly<Record<string, string>> = Object.freeze({
  Windows_NT: "windows",
  Darwin: "macOs",
});

export interface OsInfo {
  type: string;
  platform: string;
}

// Built from the two OS services every window's grant covers.
export async function getOsInfo(): Promise<OsInfo> {
  const [type, platform] = await Promise.all([callService<string>("os.os_type"), callService<string>("os.platform")]);
  return { type: mapOsType(String(type ?? "")), platform: String(platform ?? "") };
}

export async function getOsType(): Promise<string> {
  return (await getOsInfo()).type;
}

// ---- Keyboard shortcuts ----------------------------------------------------------------------

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// Print, find, find again, save, open, view source, reload.
const PLAIN_BLOCKED = new Set(["p", "f", "g", "s", "o", "u", "r"]);
// The developer-tools combinations, with Shift or Alt.
const TOOLS_BLOCKED = new Set(["i", "j", "c", "k"]);

export function isBlockedShortcut(e: KeyPress): boolean {
  if (!e.ctrlKey && !e.metaKey) return false;
  const key = String(e.key ?? "").toLowerCase();
  if (PLAIN_BLOCKED.has(key)) return true;
  return (e.shiftKey || e.altKey) && TOOLS_BLOCKED.has(key);
}

let shortcutBlockerInstalled = false;

export function installShortcutBlocker(): void {
  if (shortcutBlockerInstalled || typeof document === "undefined") return;
  shortcutBlockerInstalled = true;
  document.addEventListener(
    "keydown",
    (e) => {
      if (!isBlockedShortcut(e)) return;
      e.preventDefault();
      e.stopPropagation();
    },
    { capture: true },
  );
}
