import { beforeEach, expect, test, vi } from "vitest";
import { render, withFakeShell } from "../shell/test-render";
import { withFakeVenue } from "../testing/fake-venue";
import { resetBoardsForTest, useGamesBoard, useTopicBoard } from "./boards";

withFakeShell();
const venue = withFakeVenue();
beforeEach(() => resetBoardsForTest());

type Out = { games?: ReturnType<typeof useGamesBoard>; topic?: ReturnType<typeof useTopicBoard> };
function Probe({ out }: { out: Out }) {
  out.games = useGamesBoard({ enabled: true });
  out.topic = useTopicBoard({ enabled: true, slug: "politics" });
  return null;
}

test("two users of the page share one games board with its live overlay, and a topic board", async () => {
  const gw = venue.state.gateway as Record<string, unknown>;
  gw.board = { v: 1, games: [{ id: 1, slug: "a", title: "A vs B" }, { id: 2, slug: "c", title: "C vs D" }], tags: [], series: [], generatedAt: Date.now(), complete: true };
  gw.live = { v: 1, at: 1, games: { "1": { live: true }, "2": { ended: true } } };
  gw.topics = { politics: { v: 1, events: [{ id: 9, slug: "e", title: "E", vol: 5 }], tags: [], generatedAt: Date.now(), complete: false } };
  const a: Out = {};
  const b: Out = {};
  render(
    <>
      <Probe out={a} />
      <Probe out={b} />
    </>,
  );
  await vi.waitFor(() => expect(a.games!.pending).toBe(false));
  expect(a.games).toMatchObject({ available: true, totalGames: 1, liveGames: 1, complete: true, asOf: null });
  expect(b.games!.events).toEqual(a.games!.events);
  expect(venue.requestsTo("/navigator/board")).toHaveLength(1);
  await vi.waitFor(() => expect(a.topic!.pending).toBe(false));
  expect(a.topic).toMatchObject({ available: true, complete: false, events: [{ id: "9", volume: 5, _board: true }] });
  expect(a.topic!.asOf).toBe((gw.topics as { politics: { generatedAt: number } }).politics.generatedAt);
});
