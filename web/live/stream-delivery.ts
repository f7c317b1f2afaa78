// How the bet service's synthetic order messages reach the screens without waiting for the
// venue's user channel: first this window's own stream listeners (the live pipeline's local
// payloads), then every open window through the native fan-out (`emit_polymarket_stream_data`).
import { invoke } from "../platform/shell";
import { publishLocalStreamPayload } from "./local-stream";

export interface StreamDelivery {
  // Hands stream-data text to this window's own stream listeners.
  publishLocal(text: string): void;
  // Sends stream-data text to every open window as stream data.
  inject(text: string): Promise<unknown>;
}

let localPublisher: ((text: string) => void) | null = null;
const pipelinePublish = (text: string) => publishLocalStreamPayload(text);
let injector: (text: string) => Promise<unknown> = (payload) => invoke("emit_polymarket_stream_data", { payload });

// Replaces the window's local publisher (the live pipeline's by default); answers a function
// that puts the pipeline's back if this one is still installed.
export function setLocalStreamPublisher(publish: ((text: string) => void) | null): () => void {
  localPublisher = publish;
  return () => {
    if (localPublisher === publish) localPublisher = null;
  };
}

export function setStreamInjector(inject: ((text: string) => Promise<unknown>) | null): void {
  injector = inject ?? ((payload) => invoke("emit_polymarket_stream_data", { payload }));
}

export const pageStreamDelivery: StreamDelivery = Object.freeze({
  publishLocal: (text: string) => (localPublisher ?? pipelinePublish)(text),
  inject: (text: string) => injector(text),
});

// Stream-data text of one message or a list: JSON texts each followed by "\r\n"; empty
// messages are dropped. Nothing when no message is left.
export function streamDataText(messages: unknown): string | null {
  const list = (Array.isArray(messages) ? messages : [messages]).filter((m) => m !== null && m !== undefined && m !== "");
  if (list.length === 0) return null;
  return list.map((m) => (typeof m === "string" ? m : JSON.stringify(m))).join("\r\n") + "\r\n";
}

// Delivers locally, then to every window; the send is not awaited and a failed send is ignored.
export function broadcastStreamMessages(messages: unknown, delivery: StreamDelivery = pageStreamDelivery): string | null {
  const text = streamDataText(messages);
  if (text === null) return null;
  try {
    delivery.publishLocal(text);
  } catch (e) {
    console.error("[betService] local stream delivery threw:", e instanceof Error ? e.message : String(e));
  }
  try {
    void Promise.resolve(delivery.inject(text)).catch(() => {});
  } catch {
    // The other windows learn of the order from the venue instead.
  }
  return text;
}
