import { useEffect } from "react";
import { describe, expect, it, vi } from "vitest";
import { LOCAL_STORAGE_UPDATE_EVENT, type LocalStorageUpdate } from "./local-storage";
import { act, cleanup, render, withFakeShell } from "./test-render";
import { UserSettingsProvider, useUserSettings, type UserSettingsValue } from "./user-settings";

const fake = withFakeShell("main");

const flush = () => act(async () => {});

function mount(count: number) {
  const seen: UserSettingsValue[] = [];
  function Probe({ at }: { at: number }) {
    seen[at] = useUserSettings();
    return null;
  }
  for (let i = 0; i < count; i++) render(<UserSettingsProvider><Probe at={i} /></UserSettingsProvider>);
  return seen;
}

const emitted = () =>
  fake.shell.calls
    .filter((c) => c.name === "event.emit" && (c.args as { event: string }).event === LOCAL_STORAGE_UPDATE_EVENT)
    .map((c) => (c.args as { payload: LocalStorageUpdate }).payload);

describe("user settings store", () => {
  it("throws outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => mount(0) && render(<Bare />)).toThrow("useUserSettings must be used within a UserSettingsProvider");
    function Bare() {
      useUserSettings();
      return null;
    }
  });

  it("stores the normalised defaults on the first render and forces the repaint interval", async () => {
    mount(1);
    await flush();
    const stored = JSON.parse(window.localStorage.getItem("settings")!);
    expect(stored.marketGlobal).toMatchObject({ ladderLook: "dark-v2", ladderFont: "geist", ladderRefreshMs: 33 });
    cleanup();
    window.localStorage.setItem("settings", JSON.stringify({ ...stored, marketGlobal: { ...stored.marketGlobal, ladderRefreshMs: 100 } }));
    const [value] = mount(1);
    expect((value!.settings.marketGlobal as Record<string, unknown>).ladderRefreshMs).toBe(33);
  });

  it("hands a write to every other instance and ignores its own broadcast", async () => {
    const seen = mount(2);
    await flush();
    act(() => seen[0]!.updateSettings("global.hideBalance", null, true));
    await flush();
    expect(seen.map((v) => (v.settings.global as Record<string, unknown>).hideBalance)).toEqual([true, true]);
    const last = emitted().at(-1)!;
    // The same message coming back under the sender's origin does not touch the sender.
    const echoed = JSON.parse(JSON.stringify(last.value));
    echoed.global.hideBalance = false;
    act(() => fake.shell.deliver(LOCAL_STORAGE_UPDATE_EVENT, { ...last, value: echoed }));
    expect((seen[0]!.settings.global as Record<string, unknown>).hideBalance).toBe(true);
    expect((seen[1]!.settings.global as Record<string, unknown>).hideBalance).toBe(false);
  });

  it("switches the page's dark class with the colour mode", async () => {
    const [value] = mount(1);
    await flush();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    act(() => value!.updateSettings("global.darkMode", false));
    await flush();
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });

  it("sets the dark class before the screens' effects, which may read the layout", () => {
    document.documentElement.classList.remove("dark");
    const seen: boolean[] = [];
    function Screen() {
      useEffect(() => void seen.push(document.documentElement.classList.contains("dark")), []);
      return null;
    }
    render(
      <UserSettingsProvider>
        <Screen />
      </UserSettingsProvider>,
    );
    expect(seen).toEqual([true]);
  });
});
