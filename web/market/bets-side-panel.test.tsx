import { beforeEach, describe, expect, it } from "vitest";
import "../shell/translations";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider } from "../shell/user-settings";
import { ServicesProvider } from "../ladder/services-hub";
import { BETS_LIST_OPTIONS_KEY } from "../ladder/bets-list";
import { BetsSidePanel, type BetsSidePanelProps } from "./bets-side-panel";

withFakeShell("0xm1:::marketView");
beforeEach(() => localStorage.clear());

// Runner 1 holds a back position, runner 2 is hedged flat.
const runners = [
  { selectionId: "1", runnerName: "Arsenal", runnerInventory: { yesShares: 10, noShares: 0 } },
  { selectionId: "2", runnerName: "Spurs", runnerInventory: { yesShares: 5, noShares: 5 } },
];
const fill = (id: string, selectionId: string, extra: Record<string, unknown> = {}) => ({ betId: id, selectionId, side: "BACK", price: 0.5, avgPriceMatched: 0.5, size: 10, sizeMatched: 10, placedDate: Number(id.slice(1)) * 1000, ...extra });
const matched = [fill("m1", "1"), fill("m2", "2"), fill("m3", "1", { type: "MERGE" }), fill("m4", "9", { runnerName: undefined })];
const unmatched = [{ betId: "u1", selectionId: "1", side: "LAY", price: 0.6, size: 4, sizeRemaining: 4, placedDate: 5000 }];

function mount(props: Partial<BetsSidePanelProps> = {}) {
  const view = render(
    <UserSettingsProvider>
      <ServicesProvider loadModule={() => new Promise(() => {})}>
        <BetsSidePanel matched={matched} unmatched={unmatched} runners={runners} {...props} />
      </ServicesProvider>
    </UserSettingsProvider>,
  );
  const q = (id: string) => view.container.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
  const click = (id: string) => act(() => q(id)!.click());
  const runnersIn = (section: string) => [...q(`side-panel-${section}`)!.querySelectorAll(".pm-bet-runner")].map((e) => e.textContent);
  const empty = (section: string) => q(`side-panel-${section}`)!.querySelector('[data-testid="side-panel-empty"]')?.textContent ?? null;
  return { view, q, click, runnersIn, empty };
}

describe("the bets side panel", () => {
  it.each([
    ["shows every bet newest first, naming bets by their runner", {}, ["", "Arsenal", "Spurs", "Arsenal"]],
    ["keeps only market runners not yet hedged", { notHedged: true }, ["Arsenal", "Arsenal"]],
    ["drops merges and redeems", { hideMerges: true }, ["", "Spurs", "Arsenal"]],
  ])("%s", (_, stored, names) => {
    localStorage.setItem(BETS_LIST_OPTIONS_KEY, JSON.stringify(stored));
    const { runnersIn } = mount();
    expect(runnersIn("matched")).toEqual(names);
  });

  it.each([
    ["no bets at all", { matched: [], unmatched: [] }, {}, ["No unmatched bets", "No matched bets"]],
    ["bets the options filter out", { matched: [fill("m2", "2")], unmatched: [] }, { notHedged: true }, ["No unmatched bets", "No bets match these options"]],
  ])("says so for %s", (_, props, stored, texts) => {
    localStorage.setItem(BETS_LIST_OPTIONS_KEY, JSON.stringify(stored));
    const { empty } = mount(props);
    expect([empty("unmatched"), empty("matched")]).toEqual(texts);
  });

  it("groups by runner in the market's order, bets of no market runner under Other", () => {
    localStorage.setItem(BETS_LIST_OPTIONS_KEY, JSON.stringify({ groupByRunner: true }));
    const { q } = mount();
    const groups = [...q("side-panel-matched")!.querySelectorAll('[data-testid="side-panel-group"]')].map((g) => [g.firstElementChild!.textContent, g.querySelectorAll(".pm-bets-list-row").length]);
    expect(groups).toEqual([["Arsenal", 2], ["Spurs", 1], ["Other", 1]]);
  });

  it("folds and hides sections, and offers hidden ones back", () => {
    const { q, click } = mount();
    expect(q("side-panel-fold-matched")!.textContent).toBe("Collapse");
    click("side-panel-fold-matched");
    expect(q("side-panel-matched")!.querySelectorAll(".pm-bets-list-row")).toHaveLength(0);
    expect(q("side-panel-fold-matched")!.textContent).toBe("Expand");
    click("side-panel-fold-matched");
    expect(q("side-panel-matched")!.querySelectorAll(".pm-bets-list-row")).toHaveLength(4);

    expect(q("side-panel-add-back")).toBeNull();
    click("side-panel-remove-unmatched");
    click("side-panel-remove-matched");
    expect([q("side-panel-unmatched"), q("side-panel-matched")]).toEqual([null, null]);
    expect(q("side-panel-add-back")!.textContent).toBe("Add back:UnmatchedMatched");
    click("side-panel-restore-matched");
    expect([!!q("side-panel-unmatched"), !!q("side-panel-matched")]).toEqual([false, true]);
  });

  it("keeps the options and columns it reads back, and never drops the last column", () => {
    localStorage.setItem(BETS_LIST_OPTIONS_KEY, JSON.stringify({ columns: ["odds", "time", "foo"] }));
    const { q, click } = mount();
    click("side-panel-options");
    const on = () => ["time", "runner", "side", "stake", "odds"].filter((c) => (q(`column-${c}`) as HTMLInputElement).checked);
    expect(on()).toEqual(["time", "odds"]);
    click("column-time");
    expect(on()).toEqual(["odds"]);
    expect(q("side-panel-column-note")).toBeNull();
    click("column-odds");
    expect(on()).toEqual(["odds"]);
    expect(q("side-panel-column-note")!.textContent).toBe("At least one column stays on.");
    click("option-group");
    expect(JSON.parse(localStorage.getItem(BETS_LIST_OPTIONS_KEY)!)).toEqual({ notHedged: false, groupByRunner: true, hideMerges: false, columns: ["odds"] });
  });
});
