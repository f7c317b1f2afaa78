// What changed between two versions of a market record, in a form small enough to post between
// threads: the market-data worker keeps its own copy of each market and answers a fold with the
// change, and the page applies it to its copy. The fold copies what it changes and shares the
// rest, so unchanged parts are found by identity and only changed parts are walked.
// Free of `window` and storage: the worker runs this.
import type { InPlaceWrites } from "../positions/runner-ladder-state";
import { copyMembers, memberValues, numberNamed, putMember as put, sameFlat } from "../positions/types";

export type { InPlaceWrites };

// `$`: the whole new value. `o`: changes to some members of an object, new members last, and `d`
// the members it lost. `l`: the same as a list of member names each followed by its change, for
// objects of many members or of members named by numbers (a ladder's levels and rows): a list is
// far quicker to make, send and read than a record of such names. `a`: changes to some elements
// of an array of the same length.
export type RecordPatch =
  | { $: unknown }
  | { o: Record<string, RecordPatch>; d?: string[] }
  | { l: Array<string | RecordPatch>; d?: string[] }
  | { a: Record<number, RecordPatch> };

const isObject = (v: unknown): v is object => v !== null && typeof v === "object";
const isPlain = (v: object): boolean => {
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
};

// Changes to members as they are found: each member's name followed by its change.
type MemberChanges = Array<string | RecordPatch>;

// Objects of more members than this (a market, a runner) take their changes as a list: the list
// is the one the walk made, where a record would be built member by member, each member a new
// hidden shape of it.
const LIST_PATCH_MEMBERS = 16;

// The patch of an object of `size` members from the changes to its members and the members it
// lost: a list for a long object or for members named by numbers, else a record.
function membersPatch(changes: MemberChanges | null, size: number, removed?: string[] | null): RecordPatch {
  if (changes && changes.length && (size > LIST_PATCH_MEMBERS || numberNamed(changes[0] as string))) return removed ? { l: changes, d: removed } : { l: changes };
  const o: Record<string, RecordPatch> = {};
  if (changes) for (let i = 0; i < changes.length; i += 2) put(o, changes[i] as string, changes[i + 1] as RecordPatch);
  return removed ? { o, d: removed } : { o };
}

// An array with more than this share of its elements replaced goes whole (a history that took a
// new first entry moves every element).
const ARRAY_PATCH_SHARE = 0.5;

// What a change in place wrote, member by member, with what each member held before (ABSENT for a
// member the change added).
const ABSENT = Symbol("absent");
type Earlier = Map<string, unknown>;

export class WrittenInPlace implements InPlaceWrites {
  readonly objects = new Map<object, Earlier>();
  // The object written last and its members: a change writes many members of one ladder in a row.
  private lastTarget: object | null = null;
  private lastMembers: Earlier | null = null;
  note(target: object, key: string, existed: boolean, before: unknown): void {
    let members = target === this.lastTarget ? this.lastMembers : this.objects.get(target);
    if (!members) this.objects.set(target, (members = new Map()));
    this.lastTarget = target;
    this.lastMembers = members;
    // The first write holds what the member was before the change.
    if (!members.has(key)) members.set(key, existed ? before : ABSENT);
  }
  clear(): void {
    this.objects.clear();
    this.lastTarget = this.lastMembers = null;
  }
}

interface DiffContext {
  memo: Map<object, { prev: unknown; patch: RecordPatch | null }>;
  written: Map<object, Earlier> | undefined;
}

// The change from `prev` to `next`, or null when they hold the same values. An object that both
// versions share under two names (a ladder and its full view) is walked once, and its change is
// one object in the answer, so the page's copy shares it too. Objects `written` names were
// changed in place: they are compared as they were before.
export function diffRecord(prev: unknown, next: unknown, written?: WrittenInPlace): RecordPatch | null {
  scratchDepth = 0;
  return diffValues(prev, next, { memo: new Map(), written: written?.objects.size ? written.objects : undefined });
}

function diffValues(prev: unknown, next: unknown, cx: DiffContext): RecordPatch | null {
  const earlier = isObject(prev) ? cx.written?.get(prev) : undefined;
  if (Object.is(prev, next) && !earlier) return null;
  if (!isObject(next) || !isObject(prev)) return { $: next };
  if (!earlier) {
    const small = smallChanges(prev, next, cx);
    if (small !== undefined) return small;
  }
  const known = cx.memo.get(next);
  if (known && known.prev === prev) return known.patch;
  let patch: RecordPatch | null;
  if (!earlier) {
    patch = diffObjects(prev, next, cx);
    // Found equal: walked again at a second name, it is found equal again, and nothing shares it.
    if (!patch) return null;
  }
  else if (prev === next) patch = diffWrites(next as Record<string, unknown>, earlier, cx);
  else {
    // Rewritten in place, then replaced: compared with what it held before the first write.
    const p = prev as Record<string, unknown>;
    const keys = Object.keys(p).filter((k) => earlier.get(k) !== ABSENT);
    patch = diffMembers(keys, keys.map((k) => (earlier.has(k) ? earlier.get(k) : p[k])), next, cx);
  }
  cx.memo.set(next, { prev, patch });
  return patch;
}

// Records this small (a ladder cell, a runner's figures) are read member by member where both
// versions have the same members in the same order, which most have.
const SMALL_RECORD = 8;

// The members of the records being compared, one list per depth of the walk, used again from one
// record to the next instead of listing each record's members anew.
const memberLists: string[][] = [];
let scratchDepth = 0;

// The change of a small plain record of named members (not of prices), or undefined for any other
// pair. One of figures alone (a runner's best prices, the sums of its ladder) goes whole when any
// member changed: it is smaller than a change naming its members. Another is compared member by
// member when both versions have the same members in the same order. The change is not
// remembered for a second name: at most two names of a runner share such a record, and the page
// reads each apart.
function smallChanges(prev: object, next: object, cx: DiffContext): RecordPatch | null | undefined {
  if (Array.isArray(next) || Array.isArray(prev) || !isPlain(next) || !isPlain(prev)) return undefined;
  const keys = (memberLists[scratchDepth] ??= []);
  let n = 0;
  let figures = true;
  for (const k in prev) {
    if (n === SMALL_RECORD) return undefined;
    const v = (prev as Record<string, unknown>)[k];
    if (v !== null && typeof v === "object") figures = false;
    keys[n++] = k;
  }
  if (n === 0 || numberNamed(keys[0])) return undefined;
  if (figures) {
    let i = 0;
    let same = true;
    for (const k in next) {
      const v = (next as Record<string, unknown>)[k];
      if (v !== null && typeof v === "object") {
        figures = false;
        break;
      }
      if (i >= n || k !== keys[i] || !Object.is((prev as Record<string, unknown>)[k], v)) same = false;
      i++;
    }
    if (figures) return same && i === n ? null : { $: next };
  }
  scratchDepth++;
  const changes = sameKeysChanges(keys, n, prev as Record<string, unknown>, next as Record<string, unknown>, cx);
  scratchDepth--;
  return changes === undefined ? undefined : changes && membersPatch(changes, n);
}

// An object changed in place: only the written members can differ. Members it gained were added
// at its end, in the order of the writes, and go in that order.
function diffWrites(o: Record<string, unknown>, earlier: Earlier, cx: DiffContext): RecordPatch | null {
  const changes: MemberChanges = [];
  // Walked by callback: a loop over the entries makes a pair for each member.
  earlier.forEach((before, k) => {
    const now = o[k];
    const c = before !== ABSENT ? memberChange(k, before, now, cx) : { $: now };
    if (c) changes.push(k, c);
  });
  return changes.length ? membersPatch(changes, earlier.size) : null;
}

function diffObjects(prev: object, next: object, cx: DiffContext): RecordPatch | null {
  if (Array.isArray(next)) {
    if (!Array.isArray(prev) || prev.length !== next.length) return { $: next };
    // Counted before any change is made: a history that took a new first entry goes whole.
    let replaced = 0;
    for (let i = 0; i < next.length; i++) {
      const a = prev[i];
      const b = next[i];
      if (!Object.is(a, b) && !(isObject(a) && isObject(b)) && ++replaced > next.length * ARRAY_PATCH_SHARE) return { $: next };
    }
    let changes: Record<number, RecordPatch> | null = null;
    let count = 0;
    for (let i = 0; i < next.length; i++) {
      const p = diffValues(prev[i], next[i], cx);
      if (!p) continue;
      if ("$" in p && ++count > next.length * ARRAY_PATCH_SHARE) return { $: next };
      (changes ??= {})[i] = p;
    }
    return changes ? { a: changes } : null;
  }
  if (Array.isArray(prev) || !isPlain(next) || !isPlain(prev)) return { $: next };
  const keys = Object.keys(prev);
  if (keys.length <= SMALL_RECORD) {
    const changes = sameKeysChanges(keys, keys.length, prev as Record<string, unknown>, next as Record<string, unknown>, cx);
    if (changes !== undefined) return changes && membersPatch(changes, keys.length);
  }
  return diffMembers(keys, memberValues(prev, keys), next, cx);
}

// The changes of `next` from `prev` when both have the first `count` of `keys` as members, in
// that order (null for none); undefined when they do not.
function sameKeysChanges(keys: readonly string[], count: number, prev: Record<string, unknown>, next: Record<string, unknown>, cx: DiffContext): MemberChanges | null | undefined {
  // Walked in place of listing: an inherited member shows as one too many and takes the long way.
  let n = 0;
  for (const k in next) if (n >= count || k !== keys[n++] || k === "__proto__") return undefined;
  if (n !== count) return undefined;
  let changes: MemberChanges | null = null;
  for (let i = 0; i < count; i++) {
    const k = keys[i]!;
    const a = prev[k];
    const b = next[k];
    if (same(a, b, cx)) continue;
    const c = memberChange(k, a, b, cx);
    if (c) (changes ??= []).push(k, c);
  }
  return changes;
}

// The change of member `k` from `a` to `b`. A record under a name that is a number (a ladder's
// price level or display row) goes whole when any of its members changed: it holds a few
// figures, fewer than a change naming them.
function memberChange(k: string, a: unknown, b: unknown, cx: DiffContext): RecordPatch | null {
  if (numberNamed(k) && isObject(a) && isObject(b) && !Array.isArray(b) && isPlain(b) && !cx.written?.has(a) && !cx.written?.has(b)) return sameFlat(a, b) ? null : { $: b };
  return diffValues(a, b, cx);
}

// True when `a` and `b` are one value that no fold rewrote in place.
const same = (a: unknown, b: unknown, cx: DiffContext): boolean =>
  Object.is(a, b) && (a === null || typeof a !== "object" || cx.written === undefined || !cx.written.has(a));

// Member order is part of a ladder (rows are read in it). Members added at the end and members
// removed keep it on both sides; any other change of order sends the object whole.
function diffMembers(prevKeys: readonly string[], prevValues: readonly unknown[], next: object, cx: DiffContext): RecordPatch | null {
  if (Array.isArray(next) || !isPlain(next)) return { $: next };
  const nextKeys = Object.keys(next);
  const nextValues = memberValues(next, nextKeys);
  const size = Math.max(nextKeys.length, prevKeys.length);
  let changes: MemberChanges | null = null;
  let i = 0;
  let j = 0;
  // Usually the same keys in the same order, and most values the very same.
  for (; i < nextKeys.length && j < prevKeys.length && nextKeys[i] === prevKeys[j]; i++, j++) {
    if (same(prevValues[j], nextValues[i], cx)) continue;
    const c = memberChange(nextKeys[i]!, prevValues[j], nextValues[i], cx);
    if (c) (changes ??= []).push(nextKeys[i]!, c);
  }
  if (i === nextKeys.length && j === prevKeys.length) return changes ? membersPatch(changes, size) : null;
  const rest = new Set(prevKeys.slice(j));
  const nextRest = new Set(nextKeys.slice(i));
  let removed: string[] | null = null;
  let adding = false;
  for (; i < nextKeys.length; i++) {
    const k = nextKeys[i]!;
    if (!rest.has(k)) {
      adding = true;
      (changes ??= []).push(k, { $: nextValues[i] });
      continue;
    }
    if (adding) return { $: next };
    for (; j < prevKeys.length && prevKeys[j] !== k; j++) {
      if (nextRest.has(prevKeys[j]!)) return { $: next };
      (removed ??= []).push(prevKeys[j]!);
    }
    const c = memberChange(k, prevValues[j], nextValues[i], cx);
    j++;
    if (c) (changes ??= []).push(k, c);
  }
  for (; j < prevKeys.length; j++) (removed ??= []).push(prevKeys[j]!);
  if (!changes && !removed) return null;
  return membersPatch(changes, size, removed);
}

type ApplyMemo = Map<RecordPatch, { base: unknown; out: unknown }>;

// `base` with `patch` applied, as new objects along the changed paths; everything else is shared
// with `base`, which is left as it was.
export function applyRecordPatch(base: unknown, patch: RecordPatch | null | undefined, memo: ApplyMemo = new Map()): unknown {
  if (!patch) return base;
  if ("$" in patch) return patch.$;
  const known = memo.get(patch);
  if (known && known.base === base) return known.out;
  let out: unknown;
  if ("a" in patch) {
    if (!Array.isArray(base)) throw new Error("record patch names elements of a value that is not a list");
    const list = base.slice();
    for (const [i, p] of Object.entries(patch.a)) list[Number(i)] = applyRecordPatch(base[Number(i)], p, memo);
    out = list;
  } else {
    if (!isObject(base) || Array.isArray(base)) throw new Error("record patch names members of a value that is not a record");
    const b = base as Record<string, unknown>;
    const rec: Record<string, unknown> = copyMembers(b);
    if (patch.d) for (const k of patch.d) delete rec[k];
    if ("l" in patch) {
      const list = patch.l;
      for (let i = 0; i < list.length; i += 2) {
        const k = list[i];
        if (typeof k !== "string" || i + 1 >= list.length) throw new Error("record patch lists a member without its name or its change");
        put(rec, k, applyRecordPatch(Object.hasOwn(b, k) ? b[k] : undefined, list[i + 1] as RecordPatch, memo));
      }
    } else {
      const changes = patch.o;
      for (const k of Object.keys(changes)) put(rec, k, applyRecordPatch(Object.hasOwn(b, k) ? b[k] : undefined, changes[k]!, memo));
    }
    out = rec;
  }
  memo.set(patch, { base, out });
  return out;
}
