// Timers that keep their pace while the page is hidden: a worker's timers are not throttled the
// way a hidden page's are. Messages: {op "start", id, ms} and {op "stop", id}; each tick posts id.
const scope = globalThis as unknown as {
  onmessage: ((e: MessageEvent<{ op: string; id: number; ms?: number }>) => void) | null;
  postMessage(message: unknown): void;
};
const timers = new Map<number, ReturnType<typeof setInterval>>();
scope.onmessage = (e) => {
  const { op, id, ms } = e.data ?? ({} as { op: string; id: number });
  const running = timers.get(id);
  if (running !== undefined) clearInterval(running);
  timers.delete(id);
  if (op === "start") timers.set(id, setInterval(() => scope.postMessage(id), Math.max(0, Number(ms) || 0)));
};
