import { describe, expect, it, vi } from "vitest";
import { actionsToPlay, playActionSounds, playEventSound } from "./action-sounds";

const entry = (on = true, volume = 40) => ({ on, sound: "chime", volume });
const settings = (active: unknown = true) => ({
  sound: { active, onBetMatched: entry(), onBetPartiallyMatched: entry(true, 10), onBetPlaced: entry(false), onMarketSuspended: entry() },
});
const service = () => ({ betIsMatched: vi.fn(), betIsPartiallyMatched: vi.fn(), betIsPlaced: vi.fn(), marketSuspended: vi.fn() });

describe("event sounds", () => {
  it.each([
    ["an event that is on", "onBetMatched", settings(), true],
    ["an event that is off", "onBetPlaced", settings(), false],
    ["any event while sounds are off", "onBetMatched", settings(false), false],
    ["a master switch that is not exactly true", "onBetMatched", settings("yes"), false],
    ["an event the service cannot play", "onMarketClosed", { sound: { active: true, onMarketClosed: entry() } }, false],
  ])("plays %s: %s", (_, event, s, played) => {
    const sounds = service();
    expect(playEventSound({ event, settings: s, soundService: sounds })).toBe(played);
    if (played) expect(sounds.betIsMatched).toHaveBeenCalledWith("chime", 40);
  });

  it("hands the chosen sound through the service's resolver", () => {
    const sounds = { ...service(), resolveSound: (s: unknown) => `qvsound://${String(s)}` };
    playEventSound({ event: "onMarketSuspended", settings: settings(), soundService: sounds });
    expect(sounds.marketSuspended).toHaveBeenCalledWith("qvsound://chime", 40);
  });
});

describe("pipeline action sounds", () => {
  it("plays one matched sound and no partial match for a selection that also matched fully", () => {
    const sounds = service();
    const pending = [
      { type: "bet_partially_matched", selectionId: 7 },
      { type: "bet_matched", selectionId: 7 },
      { type: "bet_partially_matched", selectionId: 7 },
      { type: "bet_partially_matched", selectionId: 8 },
      { type: "bet_partially_matched", selectionId: 8 },
      { type: "runner_status_change", selectionId: 8 },
      { type: "market_became_suspended" },
    ];
    expect(playActionSounds(pending, settings(), sounds)).toBe(3);
    expect(pending).toEqual([]);
    expect(sounds.betIsMatched).toHaveBeenCalledTimes(1);
    expect(sounds.betIsPartiallyMatched).toHaveBeenCalledTimes(1);
    expect(sounds.marketSuspended).toHaveBeenCalledTimes(1);
    expect(actionsToPlay(pending)).toEqual([]);
  });

  it("plays nothing with sounds off, whatever the events say", () => {
    const sounds = service();
    expect(playActionSounds([{ type: "bet_matched", selectionId: 1 }], settings(false), sounds)).toBe(0);
    expect(sounds.betIsMatched).not.toHaveBeenCalled();
  });
});
