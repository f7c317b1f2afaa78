import { afterEach, expect, test } from "vitest";
import { act, cleanup, render } from "../shell/test-render";
import { FootballPanel, type FootballPanelProps } from "./football-panel";

afterEach(cleanup);

const NOW = 10_000_000;
const base: FootballPanelProps = {
  hasRunner: true,
  fixture: { home: "Arsenal", away: "Chelsea" },
  score: { goals: { home: 2, away: 1 }, clock: "67'" },
  runnerName: "Arsenal",
  tradedVolume: 1_520,
  odds: 1.5,
  bestBack: 1.49,
  bestLay: 1.52,
  points: [{ t: NOW - 3_600_000, odds: 1.5 }, { t: NOW - 60_000, odds: 8 }],
  fills: [],
  kickOff: NOW - 67 * 60_000 - 15 * 60_000,
  started: true,
  liquidity: { back: 120.44, lay: 80 },
  pnl: -0.01,
  now: NOW,
};

test("the panel shows the leader green, starts on the match view once started, and switches axes with the data", () => {
  const { container } = render(<FootballPanel {...base} />);
  const goals = container.querySelectorAll('[data-testid="football-fixture"] b');
  expect([...goals].map((g) => [g.textContent, g.className])).toEqual([
    ["2", "text-green-500"],
    ["1", "text-red-500"],
  ]);
  expect(container.querySelector('button[aria-pressed="true"]')!.textContent).toBe("MATCH");
  expect(container.querySelector("svg")!.dataset.axis).toBe("log");
  expect(container.textContent).toContain("$1.5K");
  expect(container.textContent).toContain("Back $120.4");
  act(() => (container.querySelectorAll("button")[4] as HTMLButtonElement).click());
  expect(container.querySelector('button[aria-pressed="true"]')!.textContent).toBe("5M");
});

test("before kick-off the view is all, and without a runner the panel waits", () => {
  const { container } = render(<FootballPanel {...base} started={false} />);
  expect(container.querySelector('button[aria-pressed="true"]')!.textContent).toBe("ALL");
  const waiting = render(<FootballPanel {...base} hasRunner={false} />);
  expect(waiting.container.textContent).toBe("Waiting for market price…");
});
