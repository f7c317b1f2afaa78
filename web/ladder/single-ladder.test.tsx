import { describe, expect, it, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider } from "../shell/user-settings";
import { ModalProvider } from "../shell/modal";
import { ActiveMarketsStoreContext } from "../live/active-markets-provider";
import { createActiveMarketsStore } from "../live/active-markets-store";
import { ServicesProvider } from "./services-hub";
import { BetStakesProvider } from "./stake-store";
import { ShortcutsProvider } from "./shortcuts";
import SingleLadder, { nextWindowStake, parseSingleLadderLabel, singleLadderTitle } from "./single-ladder";
import { placeMenu } from "./popup-menu";

const fake = withFakeShell("m__dot__1::::7");

const runner = { selectionId: "7", runnerName: "Home", tickSize: 0.01, backRoute: { tokenId: "Y" }, layRoute: { tokenId: "N" }, best: { back: 0.5, lay: 0.52 } };

async function mount(settings: Record<string, unknown> = {}) {
  localStorage.setItem("settings", JSON.stringify(settings));
  fake.shell.answers.set("window.set_title", () => null);
  fake.shell.answers.set("window.title", () => "old");
  fake.shell.answers.set("window.set_always_on_top", () => null);
  const store = createActiveMarketsStore();
  store.publish({ "m.1": { marketId: "m.1", status: "OPEN", marketName: "Winner", event: { name: "A v B" }, runners: [runner] } });
  const cancelBet = vi.fn();
  const view = render(
    <ModalProvider>
        <UserSettingsProvider>
          <ServicesProvider loadModule={() => new Promise(() => {})}>
            <ActiveMarketsStoreContext.Provider value={store}>
              <BetStakesProvider>
                <ShortcutsProvider inputs={{ market: { marketId: "m.1" }, unmatched: { all: [{ selectionId: "7", id: "x" }], back: [], lay: [] }, cancelBet }}>
                  <input id="typing" />
                  <SingleLadder label="m__dot__1::::7" />
                </ShortcutsProvider>
              </BetStakesProvider>
            </ActiveMarketsStoreContext.Provider>
          </ServicesProvider>
        </UserSettingsProvider>
    </ModalProvider>,
  );
  await act(async () => {});
  const key = (k: string, target: EventTarget = window, repeat = false) => act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, repeat })));
  return { view, cancelBet, key };
}

describe("the single-ladder window", () => {
  it.each([
    ["m__dot__1::::7", { marketId: "m.1", selectionId: "7" }],
    ["0xab__dot__cd__dot__e::::123", { marketId: "0xab.cd.e", selectionId: "123" }],
    ["m1:::marketView", null],
    ["::::7", null],
  ])("reads %j as %j", (label, ids) => expect(parseSingleLadderLabel(label)).toEqual(ids));

  it("titles the window after the known parts and shows the runner's card", async () => {
    expect(singleLadderTitle(["A v B", "", "Home"])).toBe("A v B - Home");
    const { view } = await mount();
    expect(view.container.querySelector(".pm-single-ladder-title")?.textContent).toBe("A v B - Winner - Home");
    expect(fake.shell.calls.find((c) => c.name === "window.set_title")?.args).toMatchObject({ title: "A v B - Winner - Home" });
    expect(view.container.querySelector(".pm-runner-card")).not.toBeNull();
    // One runner shown: no remove button.
    expect(view.container.querySelector('[title="Remove Runner"], [title="Remove runner"]')).toBeNull();
  });

  it("cancels once for a held key and ignores keys typed into a field", async () => {
    const { cancelBet, key } = await mount({ shortcuts: { active: true, cancelAllPendingBets: { on: true, key: "x" } } });
    key("x");
    key("x", window, true);
    key("x", window, true);
    key("x", document.getElementById("typing")!);
    expect(cancelBet).toHaveBeenCalledTimes(1);
    expect(cancelBet).toHaveBeenCalledWith({ bets: [{ selectionId: "7", id: "x" }], marketId: "m.1" });
  });

  it("pins the window on top once when the setting asks", async () => {
    await mount({ global: { alwaysPinLadders: true } });
    await act(async () => {});
    expect(fake.shell.calls.filter((c) => c.name === "window.set_always_on_top")).toHaveLength(1);
  });

  it("keeps its stake on its preset", () => {
    const presets = [{ id: 0, value: 5 }, { id: 1, value: 10 }];
    expect(nextWindowStake(null, presets)).toEqual({ id: 0, value: 5 });
    expect(nextWindowStake({ id: 1, value: 7 }, presets)).toEqual({ id: 1, value: 10 });
    expect(nextWindowStake({ id: "custom", value: 3 }, presets)).toEqual({ id: "custom", value: 3 });
  });
});

describe("popup menu placement", () => {
  const viewport = { width: 400, height: 600 };
  it.each([
    // trigger top → menu top (menu 200 high, trigger 20 high)
    [100, 124],
    [500, 296],
    [300, 324],
  ])("a trigger at %s opens the menu at %s", (top, menuTop) =>
    expect(placeMenu({ trigger: { left: 100, top, width: 40, height: 20 }, menuWidth: 220, menuHeight: 200, viewport }).top).toBe(menuTop));
  it("stays 8 px inside the viewport", () => {
    expect(placeMenu({ trigger: { left: 380, top: 10, width: 20, height: 20 }, menuWidth: 220, menuHeight: 100, viewport }).left).toBe(172);
    expect(placeMenu({ trigger: { left: 0, top: 10, width: 20, height: 20 }, menuWidth: 500, menuHeight: 100, viewport }).width).toBe(384);
  });
});
