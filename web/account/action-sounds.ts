// Short sounds that announce trading and market events. Each event maps onto one method of the
// sound service; the user's sound settings decide whether it plays, which sound and how loud.
// The sound service itself (and how a chosen sound becomes something playable) belongs to the
// ladder's sound catalogue; this module only needs the small `SoundPlayer` face of it.

export const EVENT_SOUND_METHODS = Object.freeze({
  onMarketSuspended: "marketSuspended",
  onMarketLive: "marketGoesLive",
  onMarketClosed: "marketCloses",
  onBeforeMarketLive: "beforeMarketGoesLive",
  onBetPlaced: "betIsPlaced",
  onBetMatched: "betIsMatched",
  onBetPartiallyMatched: "betIsPartiallyMatched",
  onBetCancelled: "betIsCancelled",
} as const);

export type SoundEvent = keyof typeof EVENT_SOUND_METHODS;

export const ACTION_SOUND_EVENTS: Readonly<Record<string, SoundEvent>> = Object.freeze({
  bet_matched: "onBetMatched",
  bet_partially_matched: "onBetPartiallyMatched",
  market_became_live: "onMarketLive",
  market_became_closed: "onMarketClosed",
  market_became_suspended: "onMarketSuspended",
});

// The sound service as this module uses it: a method per event taking (sound, volume 0-100).
// `resolveSound`, when the service has it, turns a settings entry's sound into a playable source.
export interface SoundPlayer {
  resolveSound?(sound: unknown): unknown;
  [method: string]: unknown;
}

type Dict = Record<string, unknown>;
const asDict = (v: unknown): Dict => (v !== null && typeof v === "object" ? (v as Dict) : {});

export function playEventSound({ event, settings, soundService }: { event: string; settings: unknown; soundService: unknown }): boolean {
  const sound = asDict(asDict(settings).sound);
  if (sound.active !== true) return false;
  const entry = asDict(sound[event]);
  if (entry.on !== true) return false;
  const method = EVENT_SOUND_METHODS[event as SoundEvent];
  const service = asDict(soundService) as SoundPlayer;
  const play = method ? service[method] : undefined;
  if (typeof play !== "function") return false;
  try {
    const source = typeof service.resolveSound === "function" ? service.resolveSound(entry.sound) : entry.sound;
    play.call(service, source, entry.volume);
    return true;
  } catch (e) {
    console.error("[sounds] playing", event, "threw:", e instanceof Error ? e.message : String(e));
    return false;
  }
}

export interface PipelineAction {
  type?: string;
  selectionId?: unknown;
  [extra: string]: unknown;
}

// The actions of one batch worth a sound, in order: a partial match is dropped when the same
// selection also matched fully, and only the first partial match per selection is kept.
export function actionsToPlay(actions: readonly PipelineAction[]): PipelineAction[] {
  const fullyMatched = new Set<string>();
  for (const a of actions) if (a?.type === "bet_matched") fullyMatched.add(String(a.selectionId));
  const partialSeen = new Set<string>();
  return actions.filter((a) => {
    if (a?.type !== "bet_partially_matched") return true;
    const key = String(a.selectionId);
    if (fullyMatched.has(key) || partialSeen.has(key)) return false;
    partialSeen.add(key);
    return true;
  });
}

// Takes the pipeline's pending actions (clearing the list) and plays their sounds in order.
// Answers how many sounds started.
export function playActionSounds(pending: PipelineAction[], settings: unknown, soundService: unknown): number {
  if (pending.length === 0) return 0;
  const batch = pending.splice(0, pending.length);
  let started = 0;
  for (const action of actionsToPlay(batch)) {
    const event = ACTION_SOUND_EVENTS[String(action?.type)];
    if (event && playEventSound({ event, settings, soundService })) started++;
  }
  return started;
}
