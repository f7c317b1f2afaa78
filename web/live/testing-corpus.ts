// The venue corpus shared with the native stream tests, and the stream-data text the native side
// made of each message (kept beside the corpus and checked there). Test use only.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const dir = resolve(import.meta.dirname, "../../tests/fixtures/venue-corpus") + "/";

export interface CorpusText {
  name: string;
  channel: "market" | "user";
  text: string;
  marketEvent: boolean;
  incrementalEvent: boolean;
}

export const corpusText = (): CorpusText[] => JSON.parse(readFileSync(`${dir}frames.json`, "utf8"));

export const corpusFrame = (name: string): string => {
  const hit = corpusText().find((c) => c.name === name);
  if (!hit) throw new Error(`no corpus message ${name}`);
  return hit.text;
};
