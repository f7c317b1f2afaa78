import { describe, expect, it, vi } from "vitest";
import { existsSync } from "node:fs";
import { join } from "node:path";
import {
  addCustomSoundFile,
  audioElementLibrary,
  BUILT_IN_SOUNDS,
  builtInSoundFile,
  CustomSoundError,
  customSoundMessage,
  makeSoundService,
  playEventSound,
  resetSoundUses,
  SOUND_EVENT_TABLE,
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

describe("the audio element library", () => {
  // Stand-in elements and a file reader that answers when told to.
  function rig() {
    const elements: { src: string; volume: number; plays: number; fire: (name: string) => void }[] = [];
    const makeAudio = () => {
      const listeners = new Map<string, () => void>();
      const el = { src: "", volume: 1, plays: 0, preload: "", playbackRate: 1, defaultPlaybackRate: 1, currentTime: 0 } as Record<string, unknown>;
      el.addEventListener = (name: string, fn: () => void) => listeners.set(name, fn);
      el.play = () => {
        (el.plays as number)++;
        return Promise.resolve();
      };
      const entry = el as unknown as (typeof elements)[number];
      entry.fire = (name) => listeners.get(name)?.();
      elements.push(entry);
      return el as unknown as HTMLAudioElement;
    };
    const reads: Array<{ url: string; answer: (ok: boolean) => void }> = [];
    const fetchBlob = (url: string) =>
      new Promise<Blob>((resolve, reject) => reads.push({ url, answer: (ok) => (ok ? resolve(new Blob(["x"])) : reject(new Error("gone"))) }));
    return { library: audioElementLibrary(makeAudio, fetchBlob), elements, reads };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("reads a preloaded file at once but makes its element only on the first play, then reuses it", async () => {
    vi.stubGlobal("Audio", function Audio() {});
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:app://localhost/1");
    try {
      const { library, elements, reads } = rig();
      const onLoadError = vi.fn();
      const sound = library.create(["/assets/53a587b7.wav"], { preload: true, volume: 0.15, rate: 1.5, onLoadError });
      expect(reads.map((r) => r.url)).toEqual(["/assets/53a587b7.wav"]);
      expect(elements).toHaveLength(0);
      sound.volume(0.3);
      sound.play();
      sound.play(); // a second play while the file is still being read starts it once
      reads[0]!.answer(true);
      await settle();
      expect(elements.map((e) => [e.src, e.volume, e.plays])).toEqual([["blob:app://localhost/1", 0.3, 1]]);
      sound.play();
      expect(reads).toHaveLength(1);
      expect(elements.map((e) => e.plays)).toEqual([2]);
      expect(onLoadError).not.toHaveBeenCalled();
      elements[0]!.fire("error");
      expect(onLoadError).toHaveBeenCalledTimes(1);
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });

  it("reads a file two sounds share once, and each plays it at its own rate", async () => {
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:app://localhost/3");
    try {
      const { library, elements, reads } = rig();
      const plain = library.create(["/assets/0a1b2c3d.wav"], { preload: true, volume: 0.15, rate: 1, onLoadError: () => {} });
      const quick = library.create(["/assets/0a1b2c3d.wav"], { preload: true, volume: 0.15, rate: 1.5, onLoadError: () => {} });
      expect(reads.map((r) => r.url)).toEqual(["/assets/0a1b2c3d.wav"]);
      reads[0]!.answer(true);
      await settle();
      plain.play();
      quick.play();
      await settle();
      expect(elements.map((e) => [e.src, (e as unknown as { playbackRate: number }).playbackRate, e.plays])).toEqual([
        ["blob:app://localhost/3", 1, 1],
        ["blob:app://localhost/3", 1.5, 1],
      ]);
    } finally {
      vi.restoreAllMocks();
    }
  });

  it("makes one read per distinct built-in file for the whole event table", () => {
    const urls: string[] = [];
    const library = audioElementLibrary(
      () => ({}) as HTMLAudioElement,
      (url) => {
        urls.push(url);
        return new Promise<Blob>(() => {});
      },
    );
    vi.stubGlobal("Audio", function Audio() {});
    try {
      makeSoundService({ soundLibrary: library });
    } finally {
      vi.unstubAllGlobals();
    }
    const files = new Set(SOUND_EVENT_TABLE.map((e) => builtInSoundFile(e.own)));
    expect(urls.sort()).toEqual([...files].sort());
  });

  it("reports a file it cannot read once, and reads it afresh on the next play", async () => {
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:app://localhost/2");
    try {
      const { library, elements, reads } = rig();
      const onLoadError = vi.fn();
      const sound = library.create(["qvsound://localhost/0123456789abcdef.wav"], { preload: false, volume: 0.15, rate: 1, onLoadError });
      expect(reads).toHaveLength(0);
      sound.play();
      reads[0]!.answer(false);
      await settle();
      expect(onLoadError).toHaveBeenCalledTimes(1);
      expect(elements).toHaveLength(0);
      sound.play();
      reads[1]!.answer(true);
      await settle();
      expect(elements.map((e) => [e.src, e.plays])).toEqual([["blob:app://localhost/2", 1]]);
      expect(onLoadError).toHaveBeenCalledTimes(1);
    } finally {
      vi.restoreAllMocks();
    }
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
