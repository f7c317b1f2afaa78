import { describe, expect, it, vi } from "vitest";
import { MemoryRouter } from "react-router";
import { toast } from "react-toastify";
import "../shell/translations";
import { ModalProvider } from "../shell/modal";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider, useUserSettings, type UserSettingsValue } from "../shell/user-settings";
import { SettingsDialog } from "./settings-dialog";
import { BetStakesProvider } from "./stake-store";

withFakeShell("main");

function mount(initialTab?: "general" | "hot-keys" | "presets") {
  const seen: { settings?: UserSettingsValue } = {};
  function Probe() {
    seen.settings = useUserSettings();
    return null;
  }
  const view = render(
    <MemoryRouter>
      <UserSettingsProvider>
        <ModalProvider>
          <BetStakesProvider>
            <Probe />
            <SettingsDialog initialTab={initialTab} />
          </BetStakesProvider>
        </ModalProvider>
      </UserSettingsProvider>
    </MemoryRouter>,
  );
  return { ...view, seen };
}

const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
const click = (el: Element | null) => act(() => void (el as HTMLElement).click());
const keyOf = (seen: { settings?: UserSettingsValue }, name: string) => (seen.settings!.storedSettings.shortcuts as Record<string, { key: string | null }>)[name]!.key;

describe("settings dialog", () => {
  it("moves a key between actions and refuses keys a hotkey cannot take", async () => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => 0);
    const { container, seen } = mount("hot-keys");
    await act(async () => {});
    const editor = container.querySelector('[data-shortcut="shortcuts.flattenMarket"]');
    click(editor);
    press("Shift");
    expect(error).toHaveBeenCalledWith("Use a letter, a number or F1–F12", expect.anything());
    press("F13");
    expect(error).toHaveBeenCalledTimes(2);
    press("B");
    expect([keyOf(seen, "flattenMarket"), keyOf(seen, "cancelBuyUnmatchedBets"), keyOf(seen, "cancelBackUnmatchedBets")]).toEqual(["b", null, null]);
    expect(editor!.textContent).toBe("B");
    expect(container.querySelector('[data-shortcut="shortcuts.cancelBackUnmatchedBets"]')!.textContent).toBe("—");
  });

  it("removes a stake preset, renumbers the rest and tells the window", async () => {
    const removed: unknown[] = [];
    const listener = (e: Event) => removed.push((e as CustomEvent).detail);
    window.addEventListener("pm:stake-preset-removed", listener);
    const { container } = mount("general");
    await act(async () => {});
    click(container.querySelector('[aria-label="Remove stake 10"]'));
    window.removeEventListener("pm:stake-preset-removed", listener);
    expect(removed).toEqual([{ id: 1 }]);
    expect(JSON.parse(window.localStorage.getItem("betStakes")!)).toEqual([{ id: 0, value: 5 }, { id: 1, value: 25 }, { id: 2, value: 100 }]);
    expect([...container.querySelectorAll("[data-stake-id]")].map((b) => b.textContent)).toEqual(["5", "25", "100"]);
  });

  it("sets up a preset and hides one of its slots", async () => {
    const { container, seen } = mount("presets");
    await act(async () => {});
    click(container.querySelector('[data-preset="MATCH_ODDS:n3"]'));
    expect((seen.settings!.storedSettings.marketPresets as { bySport: unknown }).bySport).toEqual({ football: { "MATCH_ODDS:n3": { order: [1, 2, 3], hidden: [] } } });
    click(container.querySelector('[data-preset="MATCH_ODDS:n3"] [aria-label="Remove"]'));
    expect((seen.settings!.storedSettings.marketPresets as { bySport: Record<string, Record<string, unknown>> }).bySport.football!["MATCH_ODDS:n3"]).toEqual({ order: [2, 3], hidden: [1] });
  });
});
