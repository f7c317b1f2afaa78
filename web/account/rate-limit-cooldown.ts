// The rate-limit cooldown of one window, kept in step with the other windows through the
// "polymarket-rate-limit-cooldown" event. Buys wait it out; sells still go.
export const RATE_LIMIT_EVENT = "polymarket-rate-limit-cooldown";
const HIT_WINDOW_MS = 30_000;
const STEPS_MS = [3_500, 7_000, 15_000];
const MAX_WAIT_MS = 60_000;

type Sender = (name: string, payload: unknown) => unknown;

const cooldown = {
  untilMs: 0,
  hits: [] as number[],
  identity: null as string | null,
  announcedIdentity: null as string | null,
  send: null as Sender | null,
};

export function armRateLimitCooldown(retryAfterMs?: unknown, now = Date.now()): number {
  cooldown.hits = [...cooldown.hits.filter((t) => now - t < HIT_WINDOW_MS), now];
  const wait =
    typeof retryAfterMs === "number" && retryAfterMs > 0
      ? Math.min(MAX_WAIT_MS, Math.max(1_000, retryAfterMs))
      : STEPS_MS[Math.min(cooldown.hits.length, STEPS_MS.length) - 1]!;
  cooldown.untilMs = Math.max(cooldown.untilMs, now + wait);
  try {
    const sent = cooldown.send?.(RATE_LIMIT_EVENT, { untilMs: cooldown.untilMs, identity: cooldown.identity });
    if (sent && typeof (sent as Promise<unknown>).catch === "function") (sent as Promise<unknown>).catch(() => {});
  } catch {
    // Another window not hearing of it is no reason to fail this one.
  }
  return wait;
}

export function receiveRateLimitCooldown(event: unknown, now = Date.now()): void {
  const e = event as { payload?: unknown; detail?: unknown } | null;
  const p = (e?.payload ?? e?.detail ?? e) as { untilMs?: unknown; identity?: unknown } | null;
  if (!p || typeof p.untilMs !== "number" || p.untilMs <= now) return;
  const theirs = typeof p.identity === "string" && p.identity ? p.identity.toLowerCase() : null;
  if (theirs && cooldown.identity && theirs !== cooldown.identity) return;
  const until = Math.min(p.untilMs, now + MAX_WAIT_MS);
  if (until > cooldown.untilMs) {
    cooldown.untilMs = until;
    if (!cooldown.identity && theirs) cooldown.announcedIdentity = theirs;
  }
}

export function setRateLimitIdentity(identity: unknown): void {
  const next = typeof identity === "string" && identity ? identity.toLowerCase() : null;
  if (next === cooldown.identity) return;
  const first = cooldown.identity === null;
  cooldown.identity = next;
  if (first && next !== null && (cooldown.announcedIdentity === null || cooldown.announcedIdentity === next)) return;
  cooldown.untilMs = 0;
  cooldown.hits = [];
  cooldown.announcedIdentity = null;
}

export interface CooldownState {
  active: boolean;
  untilMs: number;
  remainingMs: number;
  message: string;
}

export function rateLimitCooldownState(now = Date.now()): CooldownState {
  const remainingMs = Math.max(0, cooldown.untilMs - now);
  const seconds = Math.max(1, Math.ceil(remainingMs / 1000));
  return {
    active: cooldown.untilMs > now,
    untilMs: cooldown.untilMs,
    remainingMs,
    message: `Polymarket is rate limiting this account. Try again in ${seconds}s.`,
  };
}

// Installs the sender and the listener; answers the function that removes both.
export function installRateLimitSync(
  send: Sender,
  listen: (name: string, handler: (e: unknown) => void) => Promise<() => void> | (() => void),
): () => void {
  cooldown.send = send;
  let stop: (() => void) | null = null;
  let removed = false;
  Promise.resolve(listen(RATE_LIMIT_EVENT, (e) => receiveRateLimitCooldown(e))).then(
    (s) => (removed ? s() : (stop = s)),
    () => {},
  );
  return () => {
    removed = true;
    if (cooldown.send === send) cooldown.send = null;
    stop?.();
  };
}

export function resetRateLimitCooldownForTest(): void {
  Object.assign(cooldown, { untilMs: 0, hits: [], identity: null, announcedIdentity: null, send: null });
}
