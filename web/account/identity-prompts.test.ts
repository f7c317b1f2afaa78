import { beforeEach, describe, expect, it } from "vitest";
import { identityPrompts, type PromptKind } from "./identity-prompts";

beforeEach(() => identityPrompts.resetForTest());

describe("identity prompt arbiter", () => {
  it.each<[string, Array<[PromptKind, boolean]>, PromptKind | null]>([
    ["the only asker shows", [["email", true]], "email"],
    ["a relayer prompt waits behind a nickname prompt", [["nickname", true], ["relayer", true]], "nickname"],
    ["a prompt already showing is not taken over", [["email", true], ["nickname", true]], "email"],
    ["the next in order shows when the active one stops", [["email", true], ["relayer", true], ["nickname", true], ["email", false]], "nickname"],
    ["none when nobody asks", [["email", true], ["email", false]], null],
  ])("%s", (_, steps, want) => {
    for (const [kind, wants] of steps) identityPrompts.ask(kind, wants);
    expect(identityPrompts.active()).toBe(want);
    expect(identityPrompts.anyAsking()).toBe(want !== null);
  });
});
