import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell } from "./fake-shell";
import {
  BUILDER_CODE,
  getOsInfo,
  getOsType,
  HAS_ENV_LOGIN,
  isBlockedShortcut,
  mapOsType,
  readBuildSetting,
  SKIP_UPDATES,
  skipUpdatesRule,
  DISCORD_URL,
  STATUS_PAGE_ORIGIN,
  VENUE_TRADING_SETTINGS_URL,
  TELEGRAM_URL,
  type KeyPress,
} from "./build-settings";

const press = (key: string, mods = ""): KeyPress => ({
  key,
  ctrlKey: mods.includes("ctrl"),
  metaKey: mods.includes("cmd"),
  shiftKey: mods.includes("shift"),
  altKey: mods.includes("alt"),
});

describe("shortcut blocker", () => {
  it.each([
    // key, modifiers, blocked
    ["r", "ctrl", true],
    ["R", "ctrl+shift", true],
    ["p", "cmd", true],
    ["P", "cmd+shift", true],
    ["i", "cmd+shift", true],
    ["J", "ctrl+shift", true],
    ["c", "cmd+alt", true],
    ["k", "ctrl+alt", true],
    ["f", "cmd", true],
    ["g", "cmd", true],
    ["s", "ctrl", true],
    ["o", "ctrl", true],
    ["u", "ctrl", true],
    ["c", "cmd", false],
    ["v", "cmd", false],
    ["V", "cmd+shift", false],
    ["i", "cmd", false],
    ["r", "", false],
    ["i", "shift+alt", false],
    ["a", "ctrl", false],
  ])("%s with %s -> %s", (key, mods, blocked) => {
    expect(isBlockedShortcut(press(key, mods))).toBe(blocked);
  });
});

describe("build settings", () => {
  it("gives a supplied value of a known key and the default otherwise", () => {
    const supplied = { POLY_BUILDER_CODE: "0xabc", OTHER: "x", POLY_BUILDER_SIGNER_APP: "" };
    expect(readBuildSetting("POLY_BUILDER_CODE", "d", supplied)).toBe("0xabc");
    expect(readBuildSetting("OTHER", "d", supplied)).toBe("d");
    expect(readBuildSetting("POLY_BUILDER_SIGNER_APP", "d", supplied)).toBe("d");
    expect(readBuildSetting("POLY_BUILDER_SIGNER_URL", "d")).toBe("d");
  });

  it("has the desktop build's values", () => {
    expect([TELEGRAM_URL, DISCORD_URL, STATUS_PAGE_ORIGIN, VENUE_TRADING_SETTINGS_URL]).toEqual([
      "https://t.me/quorvellan",
      "https://discord.gg/quorvellan",
      "https://status.polymarket.com",
      "https://polymarket.com/settings?tab=trading",
    ]);
    expect(readBuildSetting("QV_STATUS_PAGE_URL", "d", { QV_STATUS_PAGE_URL: "https://status.example" })).toBe("https://status.example");
    expect(SKIP_UPDATES).toBe(false);
    expect(HAS_ENV_LOGIN).toBe(false);
    expect(BUILDER_CODE).toMatch(/^0x[0-9a-f]{64}$/);
  });

  it.each([
    ["", false, false, false],
    ["1", false, false, true],
    ["", true, false, true],
    ["", true, true, false],
  ])("skip value %j, dev %s, fake update %s -> %s", (value, dev, fake, skip) => {
    expect(skipUpdatesRule(value, dev, fake)).toBe(skip);
  });

  it.each([
    ["macos", "Darwin"],
    ["windows", "Windows_NT"],
    ["linux", "Linux"],
    ["freebsd", "freebsd"],
    ["constructor", "constructor"],
  ])("OS type %s -> %s", (type, name) => {
    expect(mapOsType(type)).toBe(name);
  });
});

describe("OS information", () => {
  let remove = () => {};
  afterEach(() => remove());

  it("is built from the granted os_type and platform services", async () => {
    const fake = installFakeShell("main");
    remove = fake.remove;
    fake.answers.set("os.os_type", () => "macos");
    fake.answers.set("os.platform", () => "macos");
    expect(await getOsInfo()).toEqual({ type: "Darwin", platform: "macos" });
    fake.answers.set("os.os_type", () => "linux");
    fake.answers.set("os.platform", () => "linux");
    expect(await getOsType()).toBe("Linux");
    expect(new Set(fake.calls.map((c) => c.name))).toEqual(new Set(["os.os_type", "os.platform"]));
  });
});
