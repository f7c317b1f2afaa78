import { describe, expect, it, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider } from "../shell/user-settings";
import { ModalProvider } from "../shell/modal";
import { BetStakesProvider } from "./stake-store";
import { ShortcutsProvider } from "./shortcuts";
import { useLadderShortcuts, type LadderShortcutOptions } from "./runner-ladder";

withFakeShell("m1:::marketView");

const bets = [
  { selectionId: "7", id: "a" },
  { selectionId: "8", id: "b" },
];

function Keys(props: Partial<LadderShortcutOptions>) {
  useLadderShortcuts({ stake: null, setStake: () => {}, setCentre: () => {}, ...props });
  return null;
}

async function mount(shortcuts: Record<string, unknown>, props: Partial<LadderShortcutOptions>, marketGlobal: Record<string, unknown> = {}) {
  const settings = { shortcuts: { active: true, stakeCycleABSeeded: true, ...shortcuts }, marketGlobal };
  localStorage.setItem("settings", JSON.stringify(settings));
  const cancelBet = vi.fn();
  render(
    <ModalProvider>
      <UserSettingsProvider>
        <BetStakesProvider>
          <ShortcutsProvider inputs={{ settings, market: { marketId: "m1" }, unmatched: { all: bets, back: [], lay: [] }, cancelBet }}>
            <Keys {...props} />
          </ShortcutsProvider>
        </BetStakesProvider>
      </UserSettingsProvider>
    </ModalProvider>,
  );
  await act(async () => {});
  const press = (key: string) => {
    const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    act(() => void window.dispatchEvent(e));
    return e.defaultPrevented;
  };
  return { cancelBet, press };
}

describe("the ladder windows' shortcuts", () => {
  const cancelAll = { cancelAllPendingBets: { on: true, key: "x" } };
  it.each([
    ["one runner's window cancels its runner only", { selectionId: "7" }, ["a"]],
    ["the market window cancels across the market", {}, ["a", "b"]],
  ])("%s", async (_, props, ids) => {
    const { cancelBet, press } = await mount(cancelAll, props);
    expect(press("x")).toBe(true);
    expect(cancelBet).toHaveBeenCalledTimes(1);
    expect(cancelBet.mock.calls[0]![0].bets.map((b: { id: string }) => b.id)).toEqual(ids);
  });

  it("lets a dialog or an earlier handler take the key, and passes switched-off stake keys only when asked", async () => {
    let blocked = true;
    const intercept = vi.fn((e: KeyboardEvent) => e.key === "f");
    const { cancelBet, press } = await mount({ ...cancelAll, changeStakeValue: { on: false, key: "s" } }, { blocked: () => blocked, intercept, passDisabledStakeKeys: true });
    expect(press("x")).toBe(false);
    expect(intercept).not.toHaveBeenCalled();
    blocked = false;
    press("f");
    expect(intercept).toHaveBeenCalledTimes(1);
    expect(press("s")).toBe(false);
    expect(press("x")).toBe(true);
    expect(cancelBet).toHaveBeenCalledTimes(1);

    const single = await mount({ changeStakeValue: { on: false, key: "s" } }, {});
    expect(single.press("s")).toBe(true);
  });

  it.each([
    ["the next", "s", "next"],
    ["the previous", "d", "prev"],
  ])("asks the focused ladder for %s stake when each ladder picks its own", async (_, key, direction) => {
    const asked: unknown[] = [];
    const onCycle = (e: Event) => asked.push((e as CustomEvent).detail.direction);
    window.addEventListener("pm:cycle-stake", onCycle);
    const { press } = await mount({ changeStakeValue: { on: true, key: "s" }, previousStakeValue: { on: true, key: "d" } }, {}, { selectBetStakeLadder: true });
    press(key);
    window.removeEventListener("pm:cycle-stake", onCycle);
    expect(asked).toEqual([direction]);
  });
});
