// Synthetic frames (order snapshots, placed orders) sent to every open window through the
// program's stream fan-out, where they arrive as ordinary "stream-data" events.
import { invoke } from "../platform/shell";

export interface InjectResult {
  emitted: boolean;
  error?: string;
}

export function streamInjectionText({ payload, messages }: { payload?: unknown; messages?: readonly unknown[] | null }): string | null {
  if (typeof payload === "string" && payload.trim() !== "") return payload.endsWith("\r\n") ? payload : `${payload}\r\n`;
  const list = Array.isArray(messages) ? messages.filter((m) => m !== null && m !== undefined) : [];
  if (!list.length) return null;
  return list.map((m) => `${JSON.stringify(m)}\r\n`).join("");
}

export async function injectStreamData(
  args: { payload?: unknown; messages?: readonly unknown[] | null },
  send: (command: string, args: Record<string, unknown>) => Promise<unknown> = invoke,
): Promise<InjectResult> {
  const text = streamInjectionText(args ?? {});
  if (text === null) return { emitted: false };
  try {
    await send("emit_polymarket_stream_data", { payload: text });
    return { emitted: true };
  } catch (e) {
    return { emitted: false, error: e instanceof Error ? e.message : String(e) };
  }
}
