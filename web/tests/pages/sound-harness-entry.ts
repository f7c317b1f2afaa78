// Sound playback in the real program: the page's sound service playing an order event with the
// user's stored custom sound, watched through the audio element it plays.
import { audioElementLibrary, makeSoundService, playEventSound } from "../../ladder/sounds";

export const events: string[] = [];

// Plays the placed-order event with the given settings; answers the events of the element that
// played the custom sound ("playing" once it sounds), or of the fallback when it failed.
export function playOrderEvent(settings: unknown): void {
  const library = audioElementLibrary(() => {
    const a = new Audio();
    // The service makes its built-in sounds when it is made; the custom one comes later.
    const kind = () => (made ? "custom" : "built-in");
    const tag = kind();
    for (const name of ["playing", "error", "loadedmetadata", "qv-play-refused"])
      a.addEventListener(name, (e) => events.push(`${name}:${tag}${e instanceof CustomEvent ? `:${String(e.detail)}` : ""}`));
    return a;
  });
  let made = false;
  const service = makeSoundService({ soundLibrary: library });
  made = true;
  playEventSound({ event: "onBetPlaced", settings, soundService: service });
}
