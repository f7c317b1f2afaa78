import { describe, expect, it, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { ServicesContext } from "../ladder/services-hub";
import { EventMarketsMenu } from "./event-markets-menu";

const fake = withFakeShell("m1:::marketView");

const markets = [
  { marketId: "m1", question: "Will Arsenal win?", groupItemTitle: "Arsenal", sportsMarketType: "moneyline", outcomes: '["Yes","No"]' },
  { marketId: "m2", question: "Both teams to score?", groupItemTitle: "Both Teams to Score", sportsMarketType: "both_teams_to_score" },
  { marketId: "m3", question: "Arsenal vs Chelsea: O/U 2.5", groupItemTitle: "O/U 2.5", sportsMarketType: "totals", line: 2.5 },
];

async function mount(read: (args: unknown) => Promise<unknown>) {
  fake.shell.answers.set("window.get_all_windows", () => [{ label: "main" }]);
  fake.shell.answers.set("window.set_focus", () => null);
  const record = { marketId: "m1", marketName: "Arsenal", eventId: "e9", event: { id: "e9", name: "Arsenal v Chelsea" } };
  const view = render(
    <ServicesContext.Provider value={{ marketService: { getSingleEventInfo: read } } as never}>
      <EventMarketsMenu record={record} name="Arsenal" language="en" />
    </ServicesContext.Provider>,
  );
  const flush = () =>
    act(async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
  const all = (id: string) => [...view.container.querySelectorAll(`[data-testid="${id}"]`)] as HTMLElement[];
  const click = async (el: HTMLElement) => {
    await act(async () => el.click());
    await flush();
  };
  await click(all("event-markets")[0]!);
  return { all, click };
}

describe("the event's markets menu", () => {
  it("groups the event's markets with the current one marked and its group and the moneyline open", async () => {
    const read = vi.fn(async () => markets);
    const { all, click } = await mount(read);
    expect(read).toHaveBeenCalledWith({ eventId: "e9", eventIds: ["e9"], language: "en" });
    expect(all("event-markets-group").map((g) => [g.textContent, g.getAttribute("aria-expanded")])).toEqual([
      ["▾ Moneyline / Match Odds", "true"],
      ["▸ Both Teams to Score", "false"],
      ["▸ Totals / Over-Under", "false"],
    ]);
    expect(all("event-market").map((m) => [m.textContent, m.dataset.current ?? ""])).toEqual([["● Arsenal", "1"]]);
    await click(all("event-markets-group")[1]!);
    await click(all("event-market")[1]!);
    const sent = fake.shell.calls.find((c) => c.name === "event.emit" && (c.args as { event: string }).event === "open-market-from-undock");
    expect((sent?.args as { payload: { market: { marketId: string } } }).payload.market.marketId).toBe("m2");
    expect(all("event-markets-menu")).toHaveLength(0);
  });

  it("shows an empty menu when the read fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { all } = await mount(async () => {
      throw new Error("offline");
    });
    expect(all("event-markets-menu")[0]!.textContent).toBe("No other markets");
    expect(error).toHaveBeenCalledWith("Error fetching markets:", expect.any(Error));
  });
});
