// The fast tape: every complete market-channel frame text of the window is offered, before any
// filtering or parsing by the market pipeline, to one consumer that reads book levels, books and
// trades as they come. Texts the consumer does not want cost a few substring tests.
import type { BookSide } from "./sweep-detector";

export interface FastTapeConsumer {
  wants(text: string): boolean;
  onLevel(tokenId: string, side: BookSide, price: unknown, size: unknown, timestamp: unknown): void;
  onBook(tokenId: string, bids: unknown, asks: unknown, timestamp: unknown): void;
  onTrade(tokenId: string, price: unknown, size: unknown, timestamp: unknown): void;
}

type Rec = Record<string, unknown>;
const sideOf = (s: unknown): BookSide | null => (s === "BUY" ? "bids" : s === "SELL" ? "asks" : null);
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

export function offerFastTapeFrame(consumer: FastTapeConsumer | null, text: string): void {
  if (!consumer || typeof text !== "string" || text.length < 32 || text.includes('"_channel":"user"')) return;
  const kind = text.includes('"event_type":"price_change"') ? "level" : text.includes('"event_type":"book"') ? "book" : text.includes('"event_type":"last_trade_price"') ? "trade" : null;
  if (!kind) return;
  try {
    if (!consumer.wants(text)) return;
    const frame: unknown = JSON.parse(text);
    if (!isRec(frame)) return;
    const ts = frame.timestamp;
    if (kind === "level") {
      const changes = Array.isArray(frame.price_changes) ? frame.price_changes : null;
      for (const c of changes ?? (Array.isArray(frame.changes) ? frame.changes : [])) {
        if (!isRec(c)) continue;
        const side = sideOf(c.side);
        const token = changes ? c.asset_id : frame.asset_id;
        if (side && typeof token === "string") consumer.onLevel(token, side, c.price, c.size, ts);
      }
    } else if (kind === "book") {
      if (typeof frame.asset_id === "string") consumer.onBook(frame.asset_id, frame.bids ?? frame.buys ?? [], frame.asks ?? frame.sells ?? [], ts);
    } else if (typeof frame.asset_id === "string") {
      consumer.onTrade(frame.asset_id, frame.price, frame.size, ts);
    }
  } catch {
    // A consumer's fault or a broken frame never reaches the market pipeline.
  }
}

let installed: FastTapeConsumer | null = null;

export function setFastTapeConsumer(consumer: FastTapeConsumer | null): void {
  installed = consumer;
}

// Called by the frame reader for every complete market-channel frame text.
export function offerToFastTape(text: string): void {
  offerFastTapeFrame(installed, text);
}
