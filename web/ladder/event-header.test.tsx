import { describe, expect, it } from "vitest";
import { render } from "../shell/test-render";
import { EventHeader, PRODUCT_LOGO } from "./event-header";

const live = { dataSource: { values: { player1PointsWon: "15", player2PointsWon: "30", player1SetScores: "6,3", player2SetScores: "4,5", serving: "1" } } };
const event = { name: "Jannik Sinner v Carlos Alcaraz" };

describe("event header", () => {
  it.each([
    [{}, "block", ["Jannik Sinner", "Carlos Alcaraz"]],
    [{ slim: true }, "slim", ["J. Sinner", "C. Alcaraz"]],
    [{ isInline: true, logo: true }, "inline", ["Jannik Sinner", "Carlos Alcaraz"]],
  ])("lays out %j as %s", (props, layout, names) => {
    const view = render(<EventHeader event={event} live={live} competition="Wimbledon" {...props} />);
    const header = view.container.querySelector<HTMLElement>(".pm-event-header")!;
    expect(header.dataset.layout).toBe(layout);
    expect([...header.querySelectorAll(".pm-score-name")].map((n) => n.textContent)).toEqual(names);
    // the first set's winner in green, the current set's leader in yellow, the server's dot lit
    const sets = [...header.querySelectorAll<HTMLElement>(".pm-score-set")];
    expect(sets.map((s) => [s.textContent, s.style.color])).toEqual([["6", "rgb(34, 197, 94)"], ["3", ""], ["4", ""], ["5", "rgb(250, 204, 21)"]]);
    expect([...header.querySelectorAll<HTMLElement>(".pm-server-dot")].map((d) => d.dataset.on)).toEqual(["", undefined]);
    expect(header.querySelector("img")?.getAttribute("src") ?? null).toBe("logo" in props ? PRODUCT_LOGO : null);
  });

  it("shows the event title without a live score", () => {
    const view = render(<EventHeader event={event} competition="Wimbledon" />);
    expect(view.container.textContent).toBe("Jannik Sinner v Carlos AlcarazWimbledon");
  });
});
