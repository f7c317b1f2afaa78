import { describe, expect, it } from "vitest";
import { decodeLadderCode, encodeLadderCode, judgeLayoutImport, LADDER_CODE_ERRORS, LADDER_CODE_KEYS, ladderCodeCheck, readLayoutImportFile, skippedLine } from "./ladder-codes";
import { LAYOUT_PATHS } from "./layouts";
import { applySettingsChanges, DEFAULT_SETTINGS, getPath, normalizeSettings } from "./settings-model";
import { CUSTOM_LAYOUT } from "../testing/layout-fixtures";

const defaults = () => normalizeSettings(JSON.parse(JSON.stringify(DEFAULT_SETTINGS)), { storedAtStart: false });
const withChanges = (changes: Record<string, unknown>) => applySettingsChanges(defaults(), Object.entries(changes).map(([path, value]) => ({ path, value })));
const codeOf = (payload: unknown) => {
  const body = Buffer.from(typeof payload === "string" ? payload : JSON.stringify(payload), "utf8").toString("base64url");
  return `QV1-${body}.${ladderCodeCheck(body)}`;
};

describe("ladder codes", () => {
  it("gives the empty code for shipped settings, from stored defaults and from nothing", () => {
    expect(encodeLadderCode(defaults())).toEqual({ code: "QV1-e30.m6hn", changed: 0 });
    expect(encodeLadderCode({})).toEqual({ code: "QV1-e30.m6hn", changed: 0 });
  });

  it("has one key per layout token", () => {
    expect(Object.keys(LADDER_CODE_KEYS).sort()).toEqual(LAYOUT_PATHS.map((p) => p.token).sort());
    expect(new Set(Object.values(LADDER_CODE_KEYS)).size).toBe(LAYOUT_PATHS.length);
  });

  it("brings back every changed path, and two users with the same changes share one code", () => {
    const settings = withChanges(CUSTOM_LAYOUT);
    const { code, changed } = encodeLadderCode(settings);
    expect(changed).toBe(LAYOUT_PATHS.length);
    expect(encodeLadderCode(withChanges(CUSTOM_LAYOUT)).code).toBe(code);
    const decoded = decodeLadderCode(`  ${code}\n`);
    if (!decoded.ok) throw new Error(decoded.error);
    expect(decoded.ignored).toEqual([]);
    const back = applySettingsChanges(defaults(), decoded.patches);
    for (const [path, value] of Object.entries(CUSTOM_LAYOUT)) expect([path, getPath(back, path)]).toEqual([path, value]);
    // One change carries one token only.
    const one = encodeLadderCode(withChanges({ "marketGlobal.ladderRowHeight": 30 }));
    expect(one.changed).toBe(1);
    expect(JSON.parse(Buffer.from(one.code.slice(4, one.code.lastIndexOf(".")), "base64url").toString())).toEqual({ rh: 30 });
  });

  it.each([
    ["a tampered check", "QV1-e30.m6hx", LADDER_CODE_ERRORS.incomplete],
    ["a tampered payload", "QV1-e31.m6hn", LADDER_CODE_ERRORS.incomplete],
    ["no check", "QV1-e30", LADDER_CODE_ERRORS.incomplete],
    ["nothing before the check", `QV1-.${ladderCodeCheck("")}`, LADDER_CODE_ERRORS.incomplete],
    ["a newer version", "QV2-e30.m6hn", LADDER_CODE_ERRORS.newer],
    ["another prefix", "XY1-e30.m6hn", LADDER_CODE_ERRORS.notCode],
    ["nothing", "   ", LADDER_CODE_ERRORS.notCode],
    ["a code of 16,385 characters", "QV2-" + "A".repeat(16_381), LADDER_CODE_ERRORS.tooLong],
    ["a payload that is not base64url", `QV1-e3+.${ladderCodeCheck("e3+")}`, LADDER_CODE_ERRORS.unreadable],
    ["a payload that is not JSON", codeOf("{rh:"), LADDER_CODE_ERRORS.unreadable],
    ["a payload that is not UTF-8", (() => { const b = Buffer.from([0xff, 0xfe]).toString("base64url"); return `QV1-${b}.${ladderCodeCheck(b)}`; })(), LADDER_CODE_ERRORS.unreadable],
    ["a list", codeOf([1]), LADDER_CODE_ERRORS.notObject],
    ["only unknown keys", codeOf({ zz: 1, qq: true }), LADDER_CODE_ERRORS.nothingUsable],
  ])("refuses %s", (_, code, error) => {
    const r = decodeLadderCode(code);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toBe(error);
  });

  it("keeps a code of exactly the length limit to the later checks", () => {
    const r = decodeLadderCode("QV1-" + "A".repeat(16_380));
    expect(r.ok || r.error).toBe(LADDER_CODE_ERRORS.incomplete);
  });

  it("applies the usable tokens and reports the rest", () => {
    const r = decodeLadderCode(codeOf({ rh: 22, wd: "wide", zz: 1 }));
    if (!r.ok) throw new Error(r.error);
    expect(r.patches).toEqual([{ path: "marketGlobal.ladderRowHeight", value: 22 }]);
    expect(r.ignored.map((i) => i.token)).toEqual(["size.width"]);
    expect(skippedLine([...r.ignored, ...r.ignored])).toBe("Skipped: Ladder width — not a value this build can use.");
    expect(decodeLadderCode(codeOf({ wd: "wide" }))).toMatchObject({ ok: false, error: LADDER_CODE_ERRORS.nothingUsable, ignored: [{ token: "size.width" }] });
  });

  it("judges pasted codes and files against the stored settings", () => {
    const stored = withChanges({ "marketGlobal.ladderRowHeight": 22 });
    const code = (changes: Record<string, unknown>) => encodeLadderCode(withChanges(changes)).code;
    expect(judgeLayoutImport(code({ "marketGlobal.ladderRowHeight": 22 }), stored)?.status).toBe("Your ladder already matches this — nothing to change.");
    expect(judgeLayoutImport(code({ "marketGlobal.ladderRowHeight": 30 }), stored)?.status).toBe("Valid code — 1 setting will change.");
    expect(judgeLayoutImport(code({ "marketGlobal.ladderRowHeight": 30, "marketGlobal.flashOnTrade": false }), stored)).toMatchObject({
      tone: "good", status: "Valid code — 2 settings will change.", changes: [{ label: "Size & fit", items: ["Row height"] }, { label: "Book", items: ["Flash on trade"] }],
    });
    expect(judgeLayoutImport("QV9-x", stored)).toMatchObject({ tone: "bad", status: LADDER_CODE_ERRORS.newer });
    expect(judgeLayoutImport("{}", stored)).toMatchObject({ tone: "bad", status: "That file is not a Quorvellan ladder layout." });
    expect(judgeLayoutImport("  ", stored)).toBeNull();
  });
});

describe("layout files picked for import", () => {
  const fakeFile = (size: number, text: () => Promise<string>) => {
    let reads = 0;
    return { file: { size, text: () => (reads++, text()) }, reads: () => reads };
  };

  it("refuses a file of 300,000 bytes without reading it", async () => {
    const f = fakeFile(300_000, async () => "{}");
    expect(await readLayoutImportFile(f.file)).toEqual({ ok: false, error: "That file is far too big to be a ladder layout." });
    expect(f.reads()).toBe(0);
  });

  it.each([
    [262_144, async () => "text", { ok: true, text: "text" }],
    [10, () => Promise.reject(new Error("gone")), { ok: false, error: "That file could not be read." }],
  ])("reads a file of %i bytes", async (size, text, expected) => {
    expect(await readLayoutImportFile(fakeFile(size, text).file)).toEqual(expected);
  });
});
