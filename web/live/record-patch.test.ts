import { describe, expect, it } from "vitest";
import { applyRecordPatch, diffRecord, WrittenInPlace } from "./record-patch";

const ladder = (cells: Record<string, number>) => Object.fromEntries(Object.entries(cells).map(([k, lay]) => [k, { lay, back: 0, traded: 0 }]));

describe("record changes", () => {
  // Each case: the version before, the version after; the change must rebuild the second from the
  // first (through a copy, as between threads) and leave the first as it was.
  const cases: Array<[string, () => [unknown, unknown]]> = [
    ["one ladder cell", () => {
      const a = { runners: [{ id: "t1", state: ladder({ "0.4": 1, "0.41": 2, "0.42": 3 }) }] };
      return [a, { runners: [{ ...a.runners[0], state: { ...a.runners[0]!.state, "0.41": { lay: 5, back: 0, traded: 0 } } }] }];
    }],
    ["a member added, one removed", () => [{ a: 1, b: { c: 2 } }, { a: 1, b: { d: 2 } }]],
    ["keys in another order", () => [{ rows: ladder({ "0.5": 1, "0.4": 1 }) }, { rows: ladder({ "0.4": 1, "0.5": 1 }) }]],
    ["a key removed and added again at the end", () => [{ a: 1, b: 2, c: 3 }, { a: 1, c: 3, b: 2 }]],
    ["a key added before an old one", () => [{ a: 1, c: 3 }, { a: 1, b: 2, c: 3 }]],
    ["keys removed, then one added", () => [{ a: 1, b: 2, c: 3, d: 4 }, { b: 2, d: 5, e: 6 }]],
    ["integer keys", () => [{ 2: "x", b: 1 }, { 1: "y", 2: "x", b: 1, a: 0 }]],
    ["a list grown, one shrunk, one with a changed element", () => [{ h: [1, 2], s: [1, 2, 3], e: [{ x: 1 }, { x: 2 }, { x: 3 }] }, { h: [0, 1, 2], s: [1], e: [{ x: 1 }, { x: 9 }, { x: 3 }] }]],
    ["a list shifted by one goes whole", () => [{ h: [1, 2, 3, 4] }, { h: [0, 1, 2, 3] }]],
    ["values of every kind", () => [{ n: 1, s: "a", z: null, u: undefined, nan: NaN, neg: 0 }, { n: 2, s: "b", z: { now: 1 }, u: 1, nan: NaN, neg: -0 }]],
    ["a member named __proto__", () => [JSON.parse('{"__proto__": {"x": 1}, "y": 1}'), JSON.parse('{"__proto__": {"x": 2}, "y": 1}')]],
    ["a record for a list", () => [{ v: [1] }, { v: { 0: 1 } }]],
    ["a long record with members changed, lost and gained", () => {
      const a = Object.fromEntries(Array.from({ length: 70 }, (_, i) => [`m${i}`, { v: i }]));
      const { m3: _gone, ...rest } = a;
      return [a, { ...rest, m5: { v: -5 }, m9: 9, m70: { v: 70 } }];
    }],
    ["a ladder of whole and part prices, a level changed and levels added", () => {
      const a = ladder({ "2": 1, "1000": 2, "0.51": 3, "0.515": 4 });
      return [{ rawState: a }, { rawState: { ...a, "1000": { lay: 0, back: 0, traded: 0 }, "0.515": { lay: 0, back: 6, traded: 1, ownTraded: 1, ownTradedIds: ["t"] }, "0.52": { lay: 1, back: 0, traded: 0 } } }];
    }],
  ];
  it.each(cases)("%s", (_, make) => {
    const [before, after] = make();
    const kept = structuredClone(before);
    const patch = structuredClone(diffRecord(before, after));
    const rebuilt = applyRecordPatch(structuredClone(before), patch);
    expect(rebuilt).toStrictEqual(after);
    expect(Object.keys(rebuilt as object)).toEqual(Object.keys(after as object));
    expect(before).toStrictEqual(kept);
    expect(Object.getPrototypeOf(rebuilt)).toBe(Object.prototype);
  });

  it("finds nothing between equal versions and shares what did not change", () => {
    const runner = { id: "t1", state: ladder({ "0.4": 1, "0.41": 2 }) };
    const other = { id: "t2", state: ladder({ "0.6": 1 }) };
    const before = { status: "OPEN", runners: [runner, other] };
    expect(diffRecord(before, { ...before, runners: [{ ...runner }, other] })).toBeNull();
    const after = { ...before, runners: [{ ...runner, ltp: 0.41 }, other] };
    const patch = diffRecord(before, after);
    // Only the new member crosses; the other runner and the ladder stay the page's own.
    expect(patch).toEqual({ o: { runners: { a: { 0: { o: { ltp: { $: 0.41 } } } } } } });
    const rebuilt = applyRecordPatch(before, structuredClone(patch)) as typeof after;
    expect(rebuilt.runners[1]).toBe(other);
    expect(rebuilt.runners[0]!.state).toBe(runner.state);
  });

  it("keeps one object that a record holds under two names as one", () => {
    const raw = ladder({ "0.4": 1, "0.41": 2 });
    const before = { rawState: raw, rawFullState: raw };
    const next = { ...raw, "0.4": { lay: 7, back: 0, traded: 0 } };
    const patch = diffRecord(before, { rawState: next, rawFullState: next })!;
    const rebuilt = applyRecordPatch(structuredClone(before), structuredClone(patch)) as typeof before;
    expect(rebuilt.rawState).toBe(rebuilt.rawFullState);
    expect(rebuilt.rawState["0.4"]!.lay).toBe(7);
  });

  it("finds what a change in place wrote, also when the object was then replaced", () => {
    const rows = ladder({ "0.4": 1, "0.41": 2 });
    const before = { runners: [{ id: "t1", state: rows, fullState: rows }] };
    const copy = structuredClone(before);
    const written = new WrittenInPlace();
    // In place: one row rewritten twice (the first write holds the old row), one row added.
    written.note(rows, "0.41", true, rows["0.41"]);
    rows["0.41"] = { lay: 3, back: 0, traded: 0 };
    written.note(rows, "0.41", true, rows["0.41"]);
    rows["0.41"] = { lay: 4, back: 0, traded: 0 };
    written.note(rows, "0.42", false, undefined);
    rows["0.42"] = { lay: 5, back: 0, traded: 0 };
    const inPlace = { runners: [{ id: "t1", state: rows, fullState: rows }] };
    const patch = diffRecord(before, inPlace, written);
    // Only the written rows cross, in the order written, each whole: a row is a few figures, fewer
    // than a change naming them.
    expect(patch).toEqual({ o: { runners: { a: { 0: { o: { state: { l: ["0.41", { $: { lay: 4, back: 0, traded: 0 } }, "0.42", { $: { lay: 5, back: 0, traded: 0 } }] }, fullState: expect.anything() } } } } } });
    const rebuilt = applyRecordPatch(structuredClone(copy), structuredClone(patch)) as typeof inPlace;
    expect(rebuilt).toStrictEqual(inPlace);
    expect(Object.keys(rebuilt.runners[0]!.state)).toEqual(["0.4", "0.41", "0.42"]);
    // Replaced after the writes: compared with the rows as they were before the first write.
    const replaced = { runners: [{ id: "t1", state: ladder({ "0.4": 1, "0.41": 2, "0.43": 6 }), fullState: rows }] };
    const again = applyRecordPatch(structuredClone(copy), structuredClone(diffRecord(before, replaced, written)));
    expect(again).toStrictEqual(replaced);
  });


  it("keeps each ladder's first write when writes to two ladders interleave, and forgets them once cleared", () => {
    const raw = ladder({ "0.4": 1, "0.41": 2 });
    const rows = ladder({ "0.4": 1, "0.41": 2 });
    const written = new WrittenInPlace();
    const write = (o: Record<string, unknown>, k: string, lay: number) => {
      written.note(o, k, Object.hasOwn(o, k), o[k]);
      o[k] = { lay, back: 0, traded: 0 };
    };
    for (let round = 0; round < 2; round++) {
      const before = structuredClone({ rawState: raw, state: rows });
      write(raw, "0.4", 10 + round);
      write(rows, "0.4", 20 + round);
      write(raw, "0.4", 30 + round);
      write(rows, "0.42", 40 + round);
      write(raw, "0.41", 50 + round);
      const after = { rawState: raw, state: rows };
      const patch = diffRecord({ rawState: raw, state: rows }, after, written);
      expect(applyRecordPatch(before, structuredClone(patch))).toStrictEqual(after);
      written.clear();
      // Cleared, nothing counts as written: the same versions hold no change.
      expect(diffRecord(after, after, written)).toBeNull();
    }
  });
  it("refuses a change that names members of a value of another shape", () => {
    expect(() => applyRecordPatch({ v: 1 }, { o: { v: { o: { x: { $: 1 } } } } })).toThrow(/not a record/);
    expect(() => applyRecordPatch({ v: 1 }, { o: { v: { l: ["x", { $: 1 }] } } })).toThrow(/not a record/);
    expect(() => applyRecordPatch({ v: {} }, { o: { v: { a: { 0: { $: 1 } } } } })).toThrow(/not a list/);
    expect(() => applyRecordPatch({ v: {} }, { o: { v: { l: ["x", { $: 1 }, "y"] } } })).toThrow(/without its name or its change/);
    expect(() => applyRecordPatch({ v: {} }, { o: { v: { l: [{ $: 1 }, { $: 2 }] } } })).toThrow(/without its name or its change/);
  });
});
