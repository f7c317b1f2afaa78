// Alert sounds: the built-in catalogue, how a sound setting becomes a playable address, the sound
// service that plays trading events with their fallbacks, and the checks a custom sound passes
// before it is handed to the native store. No React here: the provider lives in custom-sounds.tsx.
import { customSchemeBase } from "../platform/shell";

export interface BuiltInSound {
  value: string;
  label: string;
  file: string;
}

// In the order the pickers offer them; the empty value is the event's own sound.
export const BUILT_IN_SOUNDS: readonly BuiltInSound[] = Object.freeze([
  { value: "", label: "Default", file: "" },
  { value: "chime", label: "Chime", file: "/assets/b763fbf3.wav" },
  { value: "ding", label: "Ding", file: "/assets/7c1b1cbb.wav" },
  { value: "ding-dong", label: "Ding-dong", file: "/assets/9cd2724e.wav" },
  { value: "marimba", label: "Marimba", file: "/assets/494aaa36.wav" },
  { value: "pop", label: "Pop", file: "/assets/f9fa1015.wav" },
  { value: "alert", label: "Alert", file: "/assets/8ce9a5fc.wav" },
  { value: "coin", label: "Coin", file: "/assets/53a587b7.wav" },
  { value: "cash-register", label: "Cash register", file: "/assets/8328b314.wav" },
  { value: "bet-matched", label: "Bet matched", file: "/assets/c3732a7c.mp3" },
  { value: "bet-placed", label: "Bet placed", file: "/assets/6aa9f8b0.mp3" },
  { value: "market-live", label: "Market live", file: "/assets/f1d39a8e.mp3" },
  { value: "market-suspended", label: "Market suspended", file: "/assets/91fdbc3f.mp3" },
  { value: "market-closed", label: "Market closed", file: "/assets/9afe7f51.mp3" },
  { value: "cancel-1", label: "Cancel 1", file: "/assets/91ab8f16.mp3" },
  { value: "cancel-2", label: "Cancel 2", file: "/assets/665a5281.mp3" },
  { value: "cancel-3", label: "Cancel 3", file: "/assets/e290c259.mp3" },
  { value: "cancel-4", label: "Cancel 4", file: "/assets/1128e32f.mp3" },
]);

const FILE_OF = new Map(BUILT_IN_SOUNDS.filter((s) => s.file).map((s) => [s.value, s.file]));

export interface SoundEvent {
  record: string;
  method: string;
  own: string;
  rate?: number;
}

export const SOUND_EVENT_TABLE: readonly SoundEvent[] = Object.freeze([
  { record: "onBeforeMarketLive", method: "beforeMarketGoesLive", own: "market-live" },
  { record: "onMarketLive", method: "marketGoesLive", own: "market-live" },
  { record: "onMarketSuspended", method: "marketSuspended", own: "market-suspended" },
  { record: "onMarketClosed", method: "marketCloses", own: "market-closed" },
  { record: "onBetPlaced", method: "betIsPlaced", own: "bet-placed" },
  { record: "onBetMatched", method: "betIsMatched", own: "bet-matched" },
  { record: "onBetPartiallyMatched", method: "betIsPartiallyMatched", own: "bet-matched", rate: 1.5 },
  { record: "onBetCancelled", method: "betIsCancelled", own: "cancel-1" },
]);

export const CUSTOM_PREFIX = "custom:";
export const CUSTOM_SOUND_EXTENSIONS = Object.freeze(["mp3", "wav", "m4a", "flac"]);
export const CUSTOM_SOUND_MAX_BYTES = 524_288;
export const CUSTOM_SOUND_MAX_SECONDS = 8;
export const CUSTOM_SOUND_ACCEPT = ".mp3,.wav,.m4a,.flac,audio/mpeg,audio/wav,audio/mp4,audio/flac";
const CUSTOM_NAME = /^[0-9a-f]{16}\.(mp3|wav|m4a|flac)$/;

export const builtInSoundFile = (value: string): string => FILE_OF.get(value) ?? "";

// The address of a stored custom sound. The scheme's own converter is the shell's base address;
// outside the shell the same form is used.
export function customSoundUrl(fileName: string): string {
  try {
    return customSchemeBase("qvsound", encodeURIComponent(fileName));
  } catch {
    return `qvsound://localhost/${fileName}`;
  }
}

// The playable address of a sound setting value: "" for the event's own sound, an unknown value
// or a malformed custom reference.
export function soundUrl(value: unknown): string {
  const text = typeof value === "string" ? value : "";
  if (text.startsWith(CUSTOM_PREFIX)) {
    const name = text.slice(CUSTOM_PREFIX.length);
    return CUSTOM_NAME.test(name) ? customSoundUrl(name) : "";
  }
  return builtInSoundFile(text);
}

export const customSoundKey = (id: string, ext: string): string => `${CUSTOM_PREFIX}${id}.${ext}`;

// ---- the sound service --------------------------------------------------------------------------

export interface PlayableSound {
  volume(value: number): void;
  play(): void;
}

// A sound-player library: makes one sound from a list of addresses.
export interface SoundLibrary {
  create(urls: string[], options: { preload: boolean; volume: number; rate: number; onLoadError: () => void }): PlayableSound;
}

type EventPlay = (url?: string, volume?: number) => void;
export interface SoundService {
  readonly built: true;
  play(url: string, volume?: number, onFailed?: () => void): void;
  beforeMarketGoesLive: EventPlay;
  marketGoesLive: EventPlay;
  marketSuspended: EventPlay;
  marketCloses: EventPlay;
  betIsPlaced: EventPlay;
  betIsMatched: EventPlay;
  betIsPartiallyMatched: EventPlay;
  betIsCancelled: EventPlay;
}

const volumeOf = (volume: unknown): number => (typeof volume === "number" && Number.isFinite(volume) ? Math.min(1, Math.max(0, volume / 100)) : 0.15);

const isLibrary = (v: unknown): v is SoundLibrary => typeof (v as SoundLibrary | null)?.create === "function";

export function makeSoundService({ soundLibrary }: { soundLibrary?: unknown } = {}): SoundService {
  const library = isLibrary(soundLibrary) ? soundLibrary : audioElementLibrary();
  const cache = new Map<string, PlayableSound>();
  const failures = new Map<string, () => void>();

  const play = (url: string, volume?: number, onFailed?: () => void) => {
    if (!url) return;
    if (onFailed) failures.set(url, onFailed);
    else failures.delete(url);
    let sound = cache.get(url);
    if (!sound) {
      sound = library.create([url], {
        preload: true,
        volume: 0.15,
        rate: 1,
        onLoadError: () => {
          cache.delete(url);
          failures.get(url)?.();
        },
      });
      cache.set(url, sound);
    }
    sound.volume(volumeOf(volume));
    sound.play();
  };

  const service: Record<string, unknown> = { built: true, play };
  for (const event of SOUND_EVENT_TABLE) {
    const ownFile = builtInSoundFile(event.own);
    const own = library.create([ownFile], { preload: true, volume: 0.15, rate: event.rate ?? 1, onLoadError: () => {} });
    const playOwn = (volume?: number) => {
      own.volume(volumeOf(volume));
      own.play();
    };
    service[event.method] = (url?: string, volume?: number) => {
      // The own file chosen explicitly plays through the cache at rate 1, unless the event has no
      // rate of its own: then it is the preloaded sound anyway.
      if (url && !(url === ownFile && event.rate === undefined)) play(url, volume, () => playOwn(volume));
      else playOwn(volume);
    };
  }
  return Object.freeze(service) as unknown as SoundService;
}

// The default library: one audio element per sound, played from the start each time. WebKitGTK's
// media player reads only http, https and blob addresses, so a sound of the program's own schemes
// (a stored custom sound, or a built-in file of the app's pages) is fetched first and played from
// a blob.
export function audioElementLibrary(
  makeAudio: () => HTMLAudioElement = () => new Audio(),
  fetchBlob: (url: string) => Promise<Blob> = (url) => fetch(url).then((r) => (r.ok ? r.blob() : Promise.reject(new Error(`status ${r.status}`)))),
): SoundLibrary {
  // One read per address for the whole library: two sounds of one file (an event and its
  // partly-matched twin at another rate) share the blob. A failed read is forgotten, so the next
  // play reads afresh.
  const reads = new Map<string, Promise<string>>();
  const readOnce = (url: string) => {
    let read = reads.get(url);
    if (!read) {
      read = fetchBlob(url).then((blob) => URL.createObjectURL(blob));
      reads.set(url, read);
      read.catch(() => {
        if (reads.get(url) === read) reads.delete(url);
      });
    }
    return read;
  };
  return {
    create(urls, { preload, volume, rate, onLoadError }) {
      const url = urls[0] ?? "";
      let audio: HTMLAudioElement | null = null;
      let level = volume;
      let waiting = false;
      // The address the element plays: the program's own files are read into memory once (on
      // preload, else on the first play). The element itself is made on the first play: each one
      // holds a media pipeline of its own, too costly to keep one per catalogue sound per window.
      let source: Promise<string> | null = null;
      const sourceUrl = () => {
        if (source) return source;
        source = /^(https?|blob|data):/i.test(url) ? Promise.resolve(url) : readOnce(url);
        source.catch(() => {
          source = null;
          onLoadError();
        });
        return source;
      };
      const start = (a: HTMLAudioElement) => {
        a.volume = level;
        a.playbackRate = rate;
        try {
          a.currentTime = 0;
        } catch {
          // Not seekable before its metadata: it starts at 0 anyway.
        }
        void a.play()?.catch?.((e: unknown) => a.dispatchEvent(new CustomEvent("qv-play-refused", { detail: String(e) })));
      };
      const element = (src: string) => {
        if (audio) return audio;
        const a = (audio = makeAudio());
        a.preload = "auto";
        a.volume = level;
        a.defaultPlaybackRate = rate;
        a.playbackRate = rate;
        a.addEventListener("error", () => onLoadError(), { once: true });
        a.src = src;
        return a;
      };
      if (preload && typeof Audio !== "undefined") void sourceUrl().catch(() => {});
      return {
        volume(value) {
          level = value;
          if (audio) audio.volume = value;
        },
        play() {
          if (audio) return start(audio);
          if (waiting) return;
          waiting = true;
          sourceUrl().then(
            (src) => {
              waiting = false;
              start(element(src));
            },
            () => {
              waiting = false;
            },
          );
        },
      };
    },
  };
}

// Plays one trading event when the settings allow it. Answers whether a sound was started.
export function playEventSound({ event, settings, soundService }: { event: string; settings: unknown; soundService: unknown }): boolean {
  const sound = (settings as { sound?: Record<string, unknown> } | null)?.sound;
  if (!sound || sound.active !== true) return false;
  const record = sound[event] as { on?: unknown; sound?: unknown; volume?: unknown } | undefined;
  if (!record || !record.on) return false;
  const method = SOUND_EVENT_TABLE.find((e) => e.record === event)?.method;
  const fn = method ? (soundService as Record<string, unknown> | null)?.[method] : undefined;
  if (typeof fn !== "function") return false;
  fn(soundUrl(record.sound), record.volume);
  return true;
}

// ---- custom sounds ------------------------------------------------------------------------------

export type CustomSoundErrorCode =
  | "errorNoFile"
  | "errorUnavailable"
  | "errorType"
  | "errorEmpty"
  | "errorSize"
  | "errorDuration"
  | "errorDecode"
  | "errorLimit"
  | "errorStorage"
  | "errorInternal"
  | "errorRemove";

// The English texts of the codes (the dialog shows them through "settings.customSounds." and the
// code); kept here so the page's entry does not pull in a translation table of its own.
export const CUSTOM_SOUND_MESSAGES: Readonly<Record<CustomSoundErrorCode, string>> = Object.freeze({
  errorNoFile: "No file selected.",
  errorUnavailable: "Custom sounds are not available here.",
  errorType: "Use MP3, WAV, M4A or FLAC",
  errorEmpty: "That file is empty.",
  errorSize: "File over 512 KB",
  errorDuration: "Sound over 8 seconds",
  errorDecode: "Can’t play that file",
  errorLimit: "10 sounds max",
  errorStorage: "That sound could not be saved. Try again.",
  errorInternal: "Sounds stopped — restart Quorvellan",
  errorRemove: "Not fully removed — restart Quorvellan",
});

export class CustomSoundError extends Error {
  constructor(
    readonly code: CustomSoundErrorCode,
    readonly details: Record<string, unknown> = {},
  ) {
    super(CUSTOM_SOUND_MESSAGES[code]);
    this.name = "CustomSoundError";
  }
}

export function customSoundMessage(code: unknown): string {
  return CUSTOM_SOUND_MESSAGES[code as CustomSoundErrorCode] ?? CUSTOM_SOUND_MESSAGES.errorStorage;
}

const NATIVE_CODES: Readonly<Record<string, CustomSoundErrorCode>> = Object.freeze({
  empty_file: "errorEmpty",
  too_large: "errorSize",
  unsupported_format: "errorType",
  too_many: "errorLimit",
  write_failed: "errorStorage",
  no_storage_dir: "errorStorage",
  lock_poisoned: "errorInternal",
  bad_id: "errorInternal",
  restricted_window: "errorUnavailable",
});

export const nativeSoundErrorCode = (error: unknown): CustomSoundErrorCode => NATIVE_CODES[String(error)] ?? "errorStorage";

export interface SoundMeta {
  id: string;
  name: string;
  ext: string;
  bytes: number;
  added_at?: number;
}
export type CustomSound = SoundMeta & { key: string };

export interface CustomSoundDeps {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Seconds from the media metadata, or undefined when there is none.
  metadataDuration?(file: Blob): Promise<number | undefined>;
  // Seconds of the decoded audio; undefined when nothing can decode here; throws when it fails.
  decodedDuration?(bytes: ArrayBuffer): Promise<number | undefined>;
}

interface FileLike {
  name: string;
  size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export async function addCustomSoundFile(file: FileLike | null | undefined, deps: CustomSoundDeps): Promise<CustomSound> {
  if (!file) throw new CustomSoundError("errorNoFile");
  const dot = file.name.lastIndexOf(".");
  const ext = dot >= 0 ? file.name.slice(dot + 1).toLowerCase() : "";
  if (!CUSTOM_SOUND_EXTENSIONS.includes(ext)) throw new CustomSoundError("errorType");
  if (file.size === 0) throw new CustomSoundError("errorEmpty");
  if (file.size > CUSTOM_SOUND_MAX_BYTES) throw new CustomSoundError("errorSize", { size: file.size, limit: CUSTOM_SOUND_MAX_BYTES });
  const limit = CUSTOM_SOUND_MAX_SECONDS;
  const meta = await deps.metadataDuration?.(file as unknown as Blob).catch(() => undefined);
  if (meta !== undefined && Number.isFinite(meta) && meta > limit) throw new CustomSoundError("errorDuration", { duration: meta, limit });
  const bytes = await file.arrayBuffer();
  if (deps.decodedDuration) {
    let decoded: number | undefined;
    try {
      decoded = await deps.decodedDuration(bytes.slice(0));
    } catch {
      throw new CustomSoundError("errorDecode");
    }
    if (decoded !== undefined && decoded > limit) throw new CustomSoundError("errorDuration", { duration: decoded, limit });
  }
  let record: Partial<SoundMeta> | null;
  try {
    record = (await deps.invoke("custom_sound_put", { name: file.name, bytes: Array.from(new Uint8Array(bytes)) })) as Partial<SoundMeta> | null;
  } catch (error) {
    throw new CustomSoundError(nativeSoundErrorCode(error));
  }
  if (!record?.id || !record.ext) throw new CustomSoundError("errorUnavailable");
  return { ...(record as SoundMeta), key: customSoundKey(record.id, record.ext) };
}

export async function listCustomSounds(deps: Pick<CustomSoundDeps, "invoke">): Promise<CustomSound[]> {
  try {
    const list = await deps.invoke("custom_sound_list");
    if (!Array.isArray(list)) return [];
    return list.filter((s): s is SoundMeta => !!s && typeof s.id === "string" && typeof s.ext === "string").map((s) => ({ ...s, key: customSoundKey(s.id, s.ext) }));
  } catch {
    return [];
  }
}

export async function removeCustomSound(id: string, deps: Pick<CustomSoundDeps, "invoke">): Promise<void> {
  try {
    await deps.invoke("custom_sound_delete", { id });
  } catch (error) {
    throw new CustomSoundError(nativeSoundErrorCode(error));
  }
}

// Metadata and decoding through the page's own media elements and audio context.
export function browserMediaProbes(): Pick<CustomSoundDeps, "metadataDuration" | "decodedDuration"> {
  return {
    metadataDuration: (file) =>
      new Promise((resolve) => {
        if (typeof document === "undefined" || typeof URL.createObjectURL !== "function") return resolve(undefined);
        const url = URL.createObjectURL(file);
        const audio = document.createElement("audio");
        const done = (value: number | undefined) => {
          URL.revokeObjectURL(url);
          resolve(value);
        };
        audio.preload = "metadata";
        audio.onloadedmetadata = () => done(Number.isFinite(audio.duration) ? audio.duration : undefined);
        audio.onerror = () => done(undefined);
        audio.src = url;
      }),
    decodedDuration: async (bytes) => {
      const Context = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
      if (!Context) return undefined;
      const context = new Context();
      try {
        return (await context.decodeAudioData(bytes)).duration;
      } finally {
        void context.close().catch(() => {});
      }
    },
  };
}

// ---- texts of the sound settings ----------------------------------------------------------------

export function customSoundSizeText(bytes: number): string {
  return bytes >= 1_048_576 ? `${(bytes / 1_048_576).toFixed(1)} MB` : `${Math.round(bytes / 1024)} KB`;
}

// How many event records use a sound.
export function soundUseCount(settings: unknown, key: string): number {
  const sound = (settings as { sound?: Record<string, { sound?: unknown } | undefined> } | null)?.sound ?? {};
  return SOUND_EVENT_TABLE.filter((e) => sound[e.record]?.sound === key).length;
}

// The settings changes that reset every event using a sound to its own sound.
export function resetSoundUses(settings: unknown, key: string): { path: string; value: string }[] {
  const sound = (settings as { sound?: Record<string, { sound?: unknown } | undefined> } | null)?.sound ?? {};
  return SOUND_EVENT_TABLE.filter((e) => sound[e.record]?.sound === key).map((e) => ({ path: `sound.${e.record}.sound`, value: "" }));
}
