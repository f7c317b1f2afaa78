import { describe, expect, it, vi } from "vitest";
import { MemoryRouter } from "react-router";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider, useUserSettings, type UserSettingsValue } from "../shell/user-settings";
import { encodeLadderCode } from "./ladder-codes";
import { LadderBuilderRoute } from "./ladder-builder";
import { DEFAULT_SETTINGS, getPath } from "./settings-model";

withFakeShell("main");

function mount() {
  const seen: { s?: UserSettingsValue } = {};
  function Probe() {
    seen.s = useUserSettings();
    return null;
  }
  const view = render(
    <MemoryRouter>
      <UserSettingsProvider>
        <Probe />
        <LadderBuilderRoute />
      </UserSettingsProvider>
    </MemoryRouter>,
  );
  const button = (text: string) => [...view.container.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
  const click = (text: string) => act(() => button(text).click());
  const dialog = () => view.container.querySelector("[role=dialog]");
  return { ...view, seen, button, click, dialog };
}

const type = (el: HTMLTextAreaElement, value: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });

describe("ladder builder page", () => {
  it("exports the shipped ladder as the empty code with nothing to copy", () => {
    const v = mount();
    expect(v.button("Reset").disabled).toBe(true);
    v.click("Export");
    expect((v.dialog()?.querySelector("input") as HTMLInputElement).value).toBe("QV1-e30.m6hn");
    expect(v.button("Copy the code").disabled).toBe(true);
    expect(v.dialog()?.textContent).toContain("Nothing to send — this ladder is as it shipped.");
    act(() => void v.dialog()?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(v.dialog()).toBeNull();
  });

  it("imports a pasted code in one write, then resets the ladder in one write", () => {
    vi.useFakeTimers();
    try {
      const v = mount();
      const code = encodeLadderCode({ marketGlobal: { ladderRowHeight: 30, flashOnTrade: false } }).code;
      v.click("Import");
      type(v.dialog()?.querySelector("textarea") as HTMLTextAreaElement, code);
      act(() => void vi.advanceTimersByTime(250));
      expect(v.dialog()?.querySelector("[role=status]")?.textContent).toBe("Valid code — 2 settings will change.");
      expect(v.dialog()?.textContent).toContain("Size & fit Row height");
      v.click("Apply");
      expect(v.dialog()).toBeNull();
      expect([getPath(v.seen.s!.storedSettings, "marketGlobal.ladderRowHeight"), getPath(v.seen.s!.storedSettings, "marketGlobal.flashOnTrade")]).toEqual([30, false]);
      expect(v.container.textContent).toContain("2 changed");

      v.click("Reset");
      expect(v.dialog()?.textContent).toContain("Row height");
      v.click("Reset the ladder");
      expect(getPath(v.seen.s!.storedSettings, "marketGlobal.ladderRowHeight")).toBe(getPath(DEFAULT_SETTINGS, "marketGlobal.ladderRowHeight"));
      expect(v.button("Reset").disabled).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows a refused code's reason and keeps Apply off", () => {
    vi.useFakeTimers();
    try {
      const v = mount();
      v.click("Import");
      type(v.dialog()?.querySelector("textarea") as HTMLTextAreaElement, "QV2-abc.defg");
      act(() => void vi.advanceTimersByTime(250));
      expect(v.dialog()?.querySelector("[role=status]")?.textContent).toBe("That code was made by a newer version of Quorvellan.");
      expect(v.button("Apply").disabled).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("chooses a look with its starting font in one write", () => {
    const v = mount();
    v.click("Dark Trading");
    expect([getPath(v.seen.s!.storedSettings, "marketGlobal.ladderLook"), getPath(v.seen.s!.storedSettings, "marketGlobal.ladderFont")]).toEqual(["dark-trading", "system"]);
  });

  it("moves a column dragged onto another in the preview, and a click opens the column's inspector", () => {
    const v = mount();
    const canvas = v.container.querySelector("[data-testid=ladder-preview-rows]") as HTMLCanvasElement;
    const at = (type: string, clientX: number) => act(() => void canvas.dispatchEvent(new MouseEvent(type, { clientX, bubbles: true })));
    // Five columns of 48 px: history, P&L, lay, price, back.
    at("pointerdown", 150);
    at("pointerup", 10);
    expect(getPath(v.seen.s!.storedSettings, "ladderColumns.active")).toEqual(["center", "history", "pnl", "sell", "buy"]);
    // Now price, history, P&L, lay, back.
    at("pointerdown", 170);
    at("pointerup", 170);
    expect(v.container.querySelector("[data-testid=column-inspector]")?.textContent).toContain("Lay");
  });
});
