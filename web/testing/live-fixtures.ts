// A binary market as the live pipeline holds it, for the live tests.
import type { Rec } from "../live/frames";
import { shapeBinaryMarket } from "../live/shaping";

export const BINARY_ID = "0xc0de01";

export const binaryMarket = (): Rec =>
  shapeBinaryMarket({
    event: { id: "e1", title: "Arsenal vs Chelsea" },
    market: { conditionId: BINARY_ID, question: "Will Arsenal win?", outcomes: ["Yes", "No"], clobTokenIds: ["71321", "71322"] },
  })! as Rec;
