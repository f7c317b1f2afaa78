import { describe, expect, it } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { CUSTOM_SOUNDS_CHANGED, CustomSoundsProvider, useCustomSounds, type CustomSoundsValue } from "./custom-sounds";

const fake = withFakeShell("main");

describe("the window's custom sounds", () => {
  it("refreshes once for its own add and once for another window's change", async () => {
    const stored = [{ id: "00000000000000aa", name: "a", ext: "wav", bytes: 3 }];
    fake.shell.answers.set("custom_sound_list", () => stored);
    fake.shell.answers.set("custom_sound_put", () => stored[0]);
    const seen: { value?: CustomSoundsValue } = {};
    function Probe() {
      seen.value = useCustomSounds();
      return null;
    }
    render(
      <CustomSoundsProvider deps={{ invoke: (c, a) => (window.__QV_SHELL__ as { call: (k: string, n: string, a?: unknown) => Promise<unknown> }).call("cmd", c, a) }}>
        <Probe />
      </CustomSoundsProvider>,
    );
    await act(async () => {});
    const lists = () => fake.shell.calls.filter((c) => c.name === "custom_sound_list").length;
    expect(lists()).toBe(1);
    await act(async () => {
      await seen.value!.add(new File([new Uint8Array([1, 2, 3])], "a.wav"));
    });
    expect(lists()).toBe(2);
    expect(fake.shell.calls.find((c) => c.name === "event.emit")?.args).toEqual({ event: CUSTOM_SOUNDS_CHANGED, payload: { origin: "main" } });
    await act(async () => fake.shell.deliver(CUSTOM_SOUNDS_CHANGED, JSON.stringify({ origin: "m1:::marketView" })));
    expect(lists()).toBe(3);
    expect(seen.value!.sounds.map((s) => s.key)).toEqual(["custom:00000000000000aa.wav"]);
  });
});
