import { describe, expect, it } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { broadcastLivescore, LivescoresProvider, useLivescores } from "./live-scores";

const box = withFakeShell("0xm1:::marketView");

function Show() {
  const { liveScoresData } = useLivescores();
  return <span>{JSON.stringify(liveScoresData)}</span>;
}

describe("the window's live-score records", () => {
  it("takes the main window's broadcasts in a market window", async () => {
    const view = render(
      <LivescoresProvider label="0xm1:::marketView">
        <Show />
      </LivescoresProvider>,
    );
    await act(async () => {});
    act(() => {
      box.shell.deliver("sync-livescores//0xm1:::marketView", { eventId: "e1", livescore: { s: 1 } });
      box.shell.deliver("sync-livescores//0xm1:::marketView", { eventId: "e2" });
      box.shell.deliver("sync-livescores//0xm1:::marketView", { livescore: { s: 3 } });
    });
    expect(view.container.textContent).toBe('{"e1":{"s":1}}');
  });

  it("sends a record to every window and swallows a refusal", async () => {
    box.shell.answers.set("emit_livescores_sync", () => null);
    await broadcastLivescore({ eventId: "e1", livescore: { s: 2 } });
    expect(box.shell.calls.at(-1)).toMatchObject({ name: "emit_livescores_sync", args: { payload: { eventId: "e1", livescore: { s: 2 } } } });
    box.shell.answers.set("emit_livescores_sync", () => {
      throw "Restricted";
    });
    await expect(broadcastLivescore({ eventId: "e1", livescore: {} })).resolves.toBeUndefined();
  });

  it("refuses a reader outside the provider", () => {
    expect(() => render(<Show />)).toThrow("LivescoresContext must be used within the LivescoresProvider");
  });
});
