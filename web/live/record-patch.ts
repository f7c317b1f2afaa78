// What changed between two versions of a market record, in a form small enough to post between
// threads: the market-data worker keeps its own copy of each market and answers a fold with the
// change, and the page applies it to its copy. The fold copies what it changes and shares the
// rest, so unchanged parts are found by identity and only changed parts are walked.
// Free of `window` and storage: the worker runs this.

// `$`: the whole new value. `o`: changes to some members of an object, new members last, and `d`
// the members it lost. `a`: changes to some elements of an array of the same length.
export type RecordPatch = { $: unknown } | { o: Record<string, RecordPatch>; d?: string[] } | { a: Record<number, RecordPatch> };

const isObject = (v: unknown): v is object => v !== null && typeof v === "object";
const isPlain = (v: object): boolean => {
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
};

// Sets an own member, also one named "__proto__" (venue text can hold any name).
function put(into: Record<string, unknown>, k: string, v: unknown): void {
  if (k === "__proto__") Object.defineProperty(into, k, { value: v, enumerable: true, writable: true, configurable: true });
  else into[k] = v;
}

// An array with more than this share of its elements replaced goes whole (a history that took a
// new first entry moves every element).
const ARRAY_PATCH_SHARE = 0.5;

// Members of objects as they were before a change that may rewrite the objects themselves.
export type HeldMembers = Map<object, { keys: string[]; values: unknown[] }>;

// Takes the members of `objects` as they are now, for `diffRecord` to compare against after
// they were rewritten in place.
export function holdMembers(objects: Iterable<object>, into: HeldMembers = new Map()): HeldMembers {
  for (const o of objects) if (!into.has(o) && !Array.isArray(o)) into.set(o, { keys: Object.keys(o), values: Object.values(o) });
  return into;
}

interface DiffContext {
  memo: Map<object, { prev: unknown; patch: RecordPatch | null }>;
  held: HeldMembers | undefined;
}

// The change from `prev` to `next`, or null when they hold the same values. An object that both
// versions share under two names (a ladder and its full view) is walked once, and its change is
// one object in the answer, so the page's copy shares it too. Objects in `held` are compared as
// they were when held, so a fold may rewrite them in place.
export function diffRecord(prev: unknown, next: unknown, held?: HeldMembers): RecordPatch | null {
  return diffValues(prev, next, { memo: new Map(), held });
}

function diffValues(prev: unknown, next: unknown, cx: DiffContext): RecordPatch | null {
  const before = isObject(prev) ? cx.held?.get(prev) : undefined;
  if (Object.is(prev, next) && !before) return null;
  if (!isObject(next) || !isObject(prev)) return { $: next };
  const known = cx.memo.get(next);
  if (known && known.prev === prev) return known.patch;
  const patch = before ? diffMembers(before.keys, (j) => before.values[j], next, cx) : diffObjects(prev, next, cx);
  cx.memo.set(next, { prev, patch });
  return patch;
}

function diffObjects(prev: object, next: object, cx: DiffContext): RecordPatch | null {
  if (Array.isArray(next)) {
    if (!Array.isArray(prev) || prev.length !== next.length) return { $: next };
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
  const p = prev as Record<string, unknown>;
  const prevKeys = Object.keys(p);
  return diffMembers(prevKeys, (j) => p[prevKeys[j]!], next, cx);
}

// Member order is part of a ladder (rows are read in it). Members added at the end and members
// removed keep it on both sides; any other change of order sends the object whole.
function diffMembers(prevKeys: readonly string[], prevAt: (j: number) => unknown, next: object, cx: DiffContext): RecordPatch | null {
  if (Array.isArray(next) || !isPlain(next)) return { $: next };
  const n = next as Record<string, unknown>;
  const nextKeys = Object.keys(n);
  let changes: Record<string, RecordPatch> | null = null;
  let i = 0;
  let j = 0;
  // Usually the same keys in the same order.
  for (; i < nextKeys.length && j < prevKeys.length && nextKeys[i] === prevKeys[j]; i++, j++) {
    const c = diffValues(prevAt(j), n[nextKeys[i]!], cx);
    if (c) put((changes ??= {}), nextKeys[i]!, c);
  }
  if (i === nextKeys.length && j === prevKeys.length) return changes ? { o: changes } : null;
  const rest = new Set(prevKeys.slice(j));
  const nextRest = new Set(nextKeys.slice(i));
  let removed: string[] | null = null;
  let adding = false;
  for (; i < nextKeys.length; i++) {
    const k = nextKeys[i]!;
    if (!rest.has(k)) {
      adding = true;
      put((changes ??= {}), k, { $: n[k] });
      continue;
    }
    if (adding) return { $: next };
    for (; j < prevKeys.length && prevKeys[j] !== k; j++) {
      if (nextRest.has(prevKeys[j]!)) return { $: next };
      (removed ??= []).push(prevKeys[j]!);
    }
    const c = diffValues(prevAt(j), n[k], cx);
    j++;
    if (c) put((changes ??= {}), k, c);
  }
  for (; j < prevKeys.length; j++) (removed ??= []).push(prevKeys[j]!);
  if (!changes && !removed) return null;
  return removed ? { o: changes ?? {}, d: removed } : { o: changes! };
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
    const rec: Record<string, unknown> = { ...b };
    if (patch.d) for (const k of patch.d) delete rec[k];
    for (const [k, p] of Object.entries(patch.o)) put(rec, k, applyRecordPatch(Object.hasOwn(b, k) ? b[k] : undefined, p, memo));
    out = rec;
  }
  memo.set(patch, { base, out });
  return out;
}
