import { describe, expect, it, vi } from "vitest";
import { existsSync } from "node:fs";
import { join } from "node:path";
import {
  addCustomSoundFile,
  BUILT_IN_SOUNDS,
  CustomSoundError,
  customSoundMessage,
  makeSoundService,
  playEventSound,
  resetSoundUses,
  soundUrl,
  type SoundLibrary,
} from "./sounds";

// A player library that records what it was asked to make and play.
function recordingLibrary() {
  const made: { url: string; rate: number; fail: () => void }[] = [];
  const log: { url: string; rate: number; volume: number }[] = [];
  const library: SoundLibrary = {
    create(urls, { rate, onLoadError }) {
      const entry = { url: urls[0] as string, rate, fail: onLoadError };
      made.push(entry);
      let volume = 0;
      return { volume: (v) => void (volume = v), play: () => void log.push({ url: entry.url, rate, volume }) };
    },
  };
  const played = () => log;
  return { library, made, played };
}

describe("sound addresses", () => {
  it.each([
    ["coin", "/assets/53a587b7.wav"],
    ["", ""],
    ["no-such-sound", ""],
    ["custom:0123456789abcdef.mp3", "qvsound://localhost/0123456789abcdef.mp3"],
    ["custom:0123456789abcdef.ogg", ""],
    ["custom:0123456789ABCDEF.wav", ""],
    ["custom:0123456789abcde.wav", ""],
    ["custom:../../etc/passwd", ""],
  ])("%j plays %j", (value, url) => expect(soundUrl(value)).toBe(url));

  it("ships every built-in file it names", () => {
    for (const s of BUILT_IN_SOUNDS.filter((b) => b.file)) expect(existsSync(join(__dirname, "../public", s.file)), s.file).toBe(true);
  });
});

describe("the sound service", () => {
  it("plays a partial fill's own sound at rate 1.5, the explicit bet-matched sound at rate 1", () => {
    const { library, played } = recordingLibrary();
    const service = makeSoundService({ soundLibrary: library });
    service.betIsPartiallyMatched("", 40);
    service.betIsPartiallyMatched(soundUrl("bet-matched"), 40);
    expect(played()).toEqual([
      { url: "/assets/c3732a7c.mp3", rate: 1.5, volume: 0.4 },
      { url: "/assets/c3732a7c.mp3", rate: 1, volume: 0.4 },
    ]);
  });

  it("falls back to the event's own sound when a custom sound cannot load, and loads it afresh next time", () => {
    const { library, made, played } = recordingLibrary();
    const service = makeSoundService({ soundLibrary: library });
    const custom = soundUrl("custom:0123456789abcdef.wav");
    service.betIsPlaced(custom, 50);
    made.find((m) => m.url === custom)!.fail();
    expect(played().map((p) => p.url)).toEqual([custom, "/assets/6aa9f8b0.mp3"]);
    service.betIsPlaced(custom);
    expect(made.filter((m) => m.url === custom)).toHaveLength(2);
    expect(played().at(-1)).toEqual({ url: custom, rate: 1, volume: 0.15 });
  });

  it("plays nothing while sounds are off, whatever the event says", () => {
    const service = { betIsPlaced: vi.fn() };
    const on = { on: true, sound: "coin", volume: 30 };
    expect(playEventSound({ event: "onBetPlaced", settings: { sound: { active: false, onBetPlaced: on } }, soundService: service })).toBe(false);
    expect(playEventSound({ event: "onBetPlaced", settings: { sound: { active: true, onBetPlaced: { ...on, on: false } } }, soundService: service })).toBe(false);
    expect(service.betIsPlaced).not.toHaveBeenCalled();
    expect(playEventSound({ event: "onBetPlaced", settings: { sound: { active: true, onBetPlaced: on } }, soundService: service })).toBe(true);
    expect(service.betIsPlaced).toHaveBeenCalledWith("/assets/53a587b7.wav", 30);
  });
});

describe("adding a custom sound", () => {
  const file = (name: string, size: number) => ({ name, size, arrayBuffer: async () => new ArrayBuffer(size) });
  const codeOf = (p: Promise<unknown>) => p.then(() => "ok", (e: CustomSoundError) => e.code);

  it("refuses before any command is sent", async () => {
    const invoke = vi.fn();
    const deps = { invoke, metadataDuration: async () => 9, decodedDuration: async () => 9 };
    expect(await codeOf(addCustomSoundFile(file("long.wav", 300 * 1024), deps))).toBe("errorDuration");
    expect(await codeOf(addCustomSoundFile(null, deps))).toBe("errorNoFile");
    expect(await codeOf(addCustomSoundFile(file("a.ogg", 10), deps))).toBe("errorType");
    expect(await codeOf(addCustomSoundFile(file("a.MP3", 0), deps))).toBe("errorEmpty");
    expect(await codeOf(addCustomSoundFile(file("a.flac", 524_289), deps))).toBe("errorSize");
    const undecodable = { invoke, decodedDuration: async () => Promise.reject(new Error("bad")) };
    expect(await codeOf(addCustomSoundFile(file("a.m4a", 10), undecodable))).toBe("errorDecode");
    expect(invoke).not.toHaveBeenCalled();
    expect(new CustomSoundError("errorDuration").message).toBe("Sound over 8 seconds");
  });

  it.each([
    ["too_many", "errorLimit"],
    ["restricted_window", "errorUnavailable"],
    ["lock_poisoned", "errorInternal"],
    ["disk on fire", "errorStorage"],
  ])("maps the store's %s to %s", async (native, code) => {
    const invoke = async () => Promise.reject(native);
    expect(await codeOf(addCustomSoundFile(file("a.wav", 10), { invoke }))).toBe(code);
  });

  it("sends the bytes and answers the record with its key", async () => {
    const invoke = vi.fn(async () => ({ id: "00000000000000aa", name: "a", ext: "wav", bytes: 3 }));
    const f = { name: "a.wav", size: 3, arrayBuffer: async () => new Uint8Array([1, 2, 255]).buffer };
    expect((await addCustomSoundFile(f, { invoke })).key).toBe("custom:00000000000000aa.wav");
    expect(invoke).toHaveBeenCalledWith("custom_sound_put", { name: "a.wav", bytes: [1, 2, 255] });
    expect(customSoundMessage("unknown")).toBe("That sound could not be saved. Try again.");
  });

  it("resets every event that used a removed sound", () => {
    const key = "custom:00000000000000aa.wav";
    const settings = { sound: { onBetPlaced: { sound: key }, onBetMatched: { sound: key }, onBetCancelled: { sound: "coin" } } };
    expect(resetSoundUses(settings, key)).toEqual([
      { path: "sound.onBetPlaced.sound", value: "" },
      { path: "sound.onBetMatched.sound", value: "" },
    ]);
  });
});
