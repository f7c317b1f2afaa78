// Stream payloads published inside one window: the order services hand the window's own pipeline
// a synthetic user-channel message at once after placing or cancelling, without waiting for the
// native fan-out to come back round.
type Subscriber = (payload: unknown) => void;

const subscribers = new Set<Subscriber>();

const isEmpty = (payload: unknown): boolean =>
  payload === undefined ||
  payload === null ||
  (typeof payload === "string" && !payload.trim()) ||
  (Array.isArray(payload) && payload.length === 0);

// `payload`: stream-data text, one frame object, or a list of frame objects.
export function publishLocalStreamPayload(payload: unknown): void {
  if (isEmpty(payload)) return;
  for (const cb of [...subscribers])
    try {
      cb(payload);
    } catch {
      // a subscriber's failure is its own
    }
}

export function onLocalStreamPayload(cb: Subscriber): () => void {
  subscribers.add(cb);
  return () => void subscribers.delete(cb);
}
