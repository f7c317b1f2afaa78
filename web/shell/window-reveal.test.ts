import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CurrentWindow } from "../platform/shell";
import {
  ensureWindowRevealed,
  importLegacyWindowPlaces,
  resetLegacyImportForTests,
  revealWindowSlot,
} from "./window-reveal";

beforeEach(() => resetLegacyImportForTests());
afterEach(() => vi.useRealTimers());

describe("legacy place import", () => {
  it("sends one import per page once it has succeeded, sharing a running call", async () => {
    const call = vi.fn(async () => true);
    const [a, b] = [importLegacyWindowPlaces(call), importLegacyWindowPlaces(call)];
    expect(await a).toBe(true);
    expect(await b).toBe(true);
    expect(await importLegacyWindowPlaces(call)).toBe(true);
    expect(call).toHaveBeenCalledTimes(1);
    expect(call).toHaveBeenCalledWith("window_slot_import", { places: {} });
  });

  it("keeps an answer other than true as false without asking again", async () => {
    const call = vi.fn(async () => "true");
    expect(await importLegacyWindowPlaces(call)).toBe(false);
    expect(await importLegacyWindowPlaces(call)).toBe(false);
    expect(call).toHaveBeenCalledTimes(1);
  });

  it("forgets a failed import so that the next call tries again", async () => {
    const call = vi
      .fn<(command: string) => Promise<unknown>>()
      .mockRejectedValueOnce("window slots unavailable")
      .mockResolvedValueOnce(true);
    expect(await importLegacyWindowPlaces(call)).toBe(false);
    expect(await importLegacyWindowPlaces(call)).toBe(true);
    expect(await importLegacyWindowPlaces(call)).toBe(true);
    expect(call).toHaveBeenCalledTimes(2);
  });

  it("survives a call that throws before answering (no native shell)", async () => {
    const call = vi.fn(() => {
      throw new Error("no_native_runtime");
    });
    expect(await importLegacyWindowPlaces(call)).toBe(false);
    expect(await importLegacyWindowPlaces(call)).toBe(false);
    expect(call).toHaveBeenCalledTimes(2);
  });
});

function fakeWindow(visible: boolean) {
  const win = {
    label: "1__dot__2:::marketView",
    isVisible: vi.fn(async () => visible),
    show: vi.fn(async () => {}),
  };
  return win as typeof win & CurrentWindow;
}

describe("reveal", () => {
  it.each([
    // command outcome, window visible, result, shown here
    [{ answer: true }, false, true, false],
    [{ answer: false }, false, false, false],
    [{ error: "no slot" }, false, true, true],
    [{ error: "no slot" }, true, false, false],
  ])("%j visible %s -> %s", async (outcome, visible, result, shown) => {
    const win = fakeWindow(visible);
    const call = vi.fn(async () => {
      if ("error" in outcome) throw outcome.error;
      return outcome.answer;
    });
    expect(await revealWindowSlot(win, call)).toBe(result);
    expect(call).toHaveBeenCalledWith("window_slot_reveal", { label: win.label });
    expect(win.show).toHaveBeenCalledTimes(shown ? 1 : 0);
  });

  it("reveals 3 s after start when no placement runs", async () => {
    vi.useFakeTimers();
    const call = vi.fn(async () => true);
    const done = ensureWindowRevealed(fakeWindow(false), undefined, call);
    await vi.advanceTimersByTimeAsync(2999);
    expect(call).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(call).toHaveBeenCalledTimes(1);
  });

  it("waits for a running placement, at most until 10 s from the start", async () => {
    vi.useFakeTimers();
    const call = vi.fn(async () => true);
    const never = { isPlacing: () => true, whenPlaced: () => new Promise<void>(() => {}) };
    void ensureWindowRevealed(fakeWindow(false), never, call);
    await vi.advanceTimersByTimeAsync(9999);
    expect(call).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(call).toHaveBeenCalledTimes(1);

    let placed!: () => void;
    const soon = { isPlacing: () => true, whenPlaced: () => new Promise<void>((r) => (placed = r)) };
    const second = vi.fn(async () => true);
    void ensureWindowRevealed(fakeWindow(false), soon, second);
    await vi.advanceTimersByTimeAsync(4000);
    expect(second).not.toHaveBeenCalled();
    placed();
    await vi.advanceTimersByTimeAsync(0);
    expect(second).toHaveBeenCalledTimes(1);
  });
});
