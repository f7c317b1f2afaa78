import { afterEach, describe, expect, it } from "vitest";
import { insightWindowUrl, openInsightWindow, rememberedInsightSize } from "./open-insight-window";
import { readInsightParams } from "../insight-controller";
import { installFakeShell, type FakeShell } from "../../platform/fake-shell";

describe("opening the insight window", () => {
  let shell: FakeShell | undefined;
  afterEach(() => shell?.remove());

  it("writes the parameters the page reads back, names and sizes the window", async () => {
    const roster = [{ i: "r1", n: "Sinner & Co", c: "0xc", y: "1" }, { i: "r2", n: "Alcaraz" }];
    const url = insightWindowUrl({ market: "1.5", runner: "r1", name: "Sinner & Co", event: "Final?", mkt: "Match #1", cond: "0xc", yes: "1", tab: "activity", roster });
    const back = readInsightParams(url.slice(url.indexOf("#")));
    expect(back).toMatchObject({ market: "1.5", runner: "r1", name: "Sinner & Co", event: "Final?", mkt: "Match #1", tab: "activity" });
    expect(back.roster.map((r) => r.i)).toEqual(["r1", "r2"]);
    const sizes: Array<[string | null, object]> = [
      [JSON.stringify({ width: 500.4, height: 300 }), { width: 500, height: 300 }],
      [JSON.stringify({ width: 100, height: 300 }), { width: 720, height: 560 }],
      ["{bad", { width: 720, height: 560 }],
      [null, { width: 720, height: 560 }],
    ];
    for (const [stored, want] of sizes) expect(rememberedInsightSize(stored)).toEqual(want);

    shell = installFakeShell("main");
    const windows: string[] = [];
    shell.answers.set("window.get_all_windows", () => windows);
    shell.answers.set("window.create", (a) => void windows.push((a as { options: { label: string } }).options.label));
    shell.answers.set("window.unminimize", () => null);
    shell.answers.set("window.set_focus", () => null);
    expect(await openInsightWindow({ market: "1.5", runner: "r1" })).toBe("1__dot__5::::marketInsightView::::r1");
    expect(await openInsightWindow({ market: "1.5", runner: "r1" })).toBe("1__dot__5::::marketInsightView::::r1");
    expect(shell.calls.filter((c) => c.name === "window.create").length).toBe(1);
    expect(shell.calls.map((c) => c.name)).toContain("window.set_focus");
  });
});
