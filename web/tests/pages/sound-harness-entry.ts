// Sound playback in the real program: the page's sound service playing an order event with the
// user's stored custom sound, watched through the audio element it plays.
import { audioElementLibrary, makeSoundService, playEventSound } from "../../ladder/sounds";

export const events: string[] = [];

// Plays the placed-order event with the given settings; answers the events of the element that
// played the custom sound ("playing" once it sounds), or of the fallback when it failed.
export function playOrderEvent(settings: unknown): void {
  const library = audioElementLibrary(() => {
    const a = new Audio();
    for (const name of ["playing", "error"]) a.addEventListener(name, () => events.push(`${name}:${a.src.startsWith("blob:") ? "custom" : "built-in"}`));
    return a;
  });
  const service = makeSoundService({ soundLibrary: library });
  playEventSound({ event: "onBetPlaced", settings, soundService: service });
}
