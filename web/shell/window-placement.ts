// Where a remembered window place lands on the monitors attached now. Pure: no React and no
// window access beyond what is passed in. The monitor vocabulary (signatures, screen keys, layout
// keys, arrangement matching, layout mapping) is the native slot system's, computed identically,
// so a layout key written natively reads the same here.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// One attached monitor in physical pixels; `area` is its work area.
export interface MonitorRecord extends Rect {
  name: string | null;
  scale: number;
  area: Rect;
}

// A remembered screen (no work area).
export interface RememberedScreen extends Rect {
  name?: string | null;
  scale?: number;
}

export interface RememberedPlace {
  x: number;
  y: number;
  width: number;
  height: number;
  scale?: number;
  maximized?: boolean;
  at?: number;
  layout?: string;
  screen?: RememberedScreen | null;
  dx?: number;
  dy?: number;
  arrangement?: RememberedScreen[] | null;
}

export interface Placement {
  rect: Rect;
  exact: Rect;
  screen: MonitorRecord;
  maximized: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
  monitorScale: number;
  create: { x: number; y: number };
  screens: MonitorRecord[];
}

// What the shell reports for a monitor.
export interface ShellMonitor {
  name: string | null;
  position: { x: number; y: number };
  size: { width: number; height: number };
  workArea?: { position: { x: number; y: number }; size: { width: number; height: number } } | null;
  scaleFactor?: number;
}

export interface PlacementOptions {
  // macOS never mixes coordinates of monitors with different scales.
  mac?: boolean;
}

export function isMacUserAgent(): boolean {
  return typeof navigator !== "undefined" && /Macintosh|Mac OS X/.test(navigator.userAgent ?? "");
}

const fin = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function monitorRecords(monitors: readonly ShellMonitor[] | null | undefined): MonitorRecord[] {
  const out: MonitorRecord[] = [];
  for (const m of monitors ?? []) {
    const width = Number(m?.size?.width);
    const height = Number(m?.size?.height);
    if (!(width > 0) || !(height > 0)) continue;
    const x = Number(m.position?.x) || 0;
    const y = Number(m.position?.y) || 0;
    const scale = Number(m.scaleFactor) > 0 ? Number(m.scaleFactor) : 1;
    const wa = m.workArea;
    const area =
      wa && Number(wa.size?.width) > 0 && Number(wa.size?.height) > 0
        ? { x: Number(wa.position?.x) || 0, y: Number(wa.position?.y) || 0, width: Number(wa.size.width), height: Number(wa.size.height) }
        : { x, y, width, height };
    out.push({ name: m.name ? String(m.name) : null, x, y, width, height, scale, area });
  }
  return out;
}

// ---- text forms ---------------------------------------------------------------------------------

const nameOf = (s: { name?: string | null }): string => s.name ?? "";

export function screenSignature(width: number, height: number, scale: number | undefined): string {
  const r = (v: number) => (Number.isFinite(v) ? Math.round(v) : v);
  const s = scale ?? 1;
  return `${String(r(width))}x${String(r(height))}@${Object.is(s, -0) ? 0 : s}`;
}

const sigOf = (s: Rect & { scale?: number }) => screenSignature(s.width, s.height, s.scale ?? 1);

export function screenKey(s: Rect & { name?: string | null; scale?: number }): string {
  return `${nameOf(s)}:${sigOf(s)}`;
}

// Sorted by UTF-16 code units, as the native side sorts them.
export function layoutKey(screens: ReadonlyArray<Rect & { name?: string | null; scale?: number }>): string {
  return screens
    .map(screenKey)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .join("|");
}

export interface LayoutEntry {
  name: string;
  signature: string;
}

export function parseLayoutKey(key: string | null | undefined): LayoutEntry[] {
  if (!key) return [];
  return key.split("|").map((piece) => {
    const at = piece.indexOf(":");
    return at < 0 ? { name: "", signature: piece.slice(1) } : { name: piece.slice(0, at), signature: piece.slice(at + 1) };
  });
}

// ---- arrangement matching and layout mapping ------------------------------------------------------

type Mapping = Array<number | null>;
const pairKey = (a: string, b: string) => `${a}\u0000${b}`;

interface ArrangementMatch {
  perScreen: Mapping;
  perEntry: Mapping;
}

export function matchArrangement(
  key: string,
  monitors: readonly MonitorRecord[],
  arrangement: readonly RememberedScreen[] | null | undefined,
): ArrangementMatch | null {
  const arr = arrangement ?? [];
  if (arr.length < 2 || !key) return null;
  if (!arr.every((s) => fin(s.x) && fin(s.y) && s.width > 0 && s.height > 0)) return null;
  if (layoutKey(arr) !== key) return null;
  const dsig = monitors.map(sigOf);
  const ssig = arr.map(sigOf);
  const s0 = arr.findIndex((s) => s.x === 0 && s.y === 0);
  const d0 = monitors.findIndex((d) => d.x === 0 && d.y === 0);
  const anchored = s0 >= 0 && d0 >= 0 && nameOf(arr[s0]!) === nameOf(monitors[d0]!) && ssig[s0] === dsig[d0];
  const votes: Array<{ x: number; y: number; n: number }> = [];
  arr.forEach((s, si) =>
    monitors.forEach((d, di) => {
      if (ssig[si] !== dsig[di]) return;
      const x = d.x - s.x;
      const y = d.y - s.y;
      if (anchored && !(x === 0 && y === 0)) return;
      const v = votes.find((o) => o.x === x && o.y === y);
      if (v) v.n++;
      else votes.push({ x, y, n: 1 });
    }),
  );
  if (votes.length === 0) return null;
  const best = Math.max(...votes.map((v) => v.n));
  const top = votes.filter((v) => v.n === best);
  if (best <= 1 || top.length > 1) return null;
  const off = top[0]!;
  const perScreen: Mapping = arr.map(() => null);
  const used = monitors.map(() => false);
  const atOffset = (si: number, di: number) => monitors[di]!.x === arr[si]!.x + off.x && monitors[di]!.y === arr[si]!.y + off.y;
  arr.forEach((_, si) => {
    const di = monitors.findIndex((_d, i) => dsig[i] === ssig[si] && atOffset(si, i));
    if (di >= 0) {
      perScreen[si] = di;
      used[di] = true;
    }
  });
  arr.forEach((s, si) => {
    if (perScreen[si] !== null) return;
    const sameName = (i: number) => !used[i] && nameOf(monitors[i]!) === nameOf(s);
    let di = monitors.findIndex((_d, i) => sameName(i) && atOffset(si, i));
    if (di < 0) di = monitors.findIndex((_d, i) => sameName(i) && dsig[i] === ssig[si]);
    if (di >= 0) {
      perScreen[si] = di;
      used[di] = true;
    }
  });
  const taken = arr.map(() => false);
  const perEntry: Mapping = parseLayoutKey(key).map((e) => {
    const si = arr.findIndex((s, i) => !taken[i] && nameOf(s) === e.name && ssig[i] === e.signature);
    if (si < 0) return null;
    taken[si] = true;
    return perScreen[si] ?? null;
  });
  return { perScreen, perEntry };
}

export function shiftByArrangement(
  entries: readonly LayoutEntry[],
  mapping: Mapping,
  monitors: readonly MonitorRecord[],
  x: number,
  y: number,
  key: string,
  arrangement: readonly RememberedScreen[] | null | undefined,
): { x: number; y: number } | null {
  if (!arrangement || layoutKey(arrangement) !== key) return { x, y };
  const offsets: Array<{ x: number; y: number }> = [];
  entries.forEach((e, i) => {
    const di = mapping[i];
    if (di === null || di === undefined) return;
    const s = arrangement.find((a) => nameOf(a) === e.name && sigOf(a) === e.signature);
    if (!s) return;
    const off = { x: monitors[di]!.x - s.x, y: monitors[di]!.y - s.y };
    if (!offsets.some((o) => o.x === off.x && o.y === off.y)) offsets.push(off);
  });
  if (offsets.length === 0) return { x, y };
  if (offsets.length > 1) return null;
  return { x: x + offsets[0]!.x, y: y + offsets[0]!.y };
}

export function mapLayoutToMonitors(
  key: string,
  monitors: readonly MonitorRecord[],
  seenTogether: ReadonlySet<string> | null = null,
  hint: RememberedScreen | null = null,
  arrangement: readonly RememberedScreen[] | null = null,
): Mapping {
  const entries = parseLayoutKey(key);
  if (arrangement) {
    const m = matchArrangement(key, monitors, arrangement);
    if (m) return m.perEntry;
  }
  const map: Mapping = entries.map(() => null);
  const used = monitors.map(() => false);
  const dsig = monitors.map(sigOf);
  const together = (a: string, b: string) => !!seenTogether?.has(pairKey(a, b));
  const assign = (e: number, d: number) => {
    map[e] = d;
    used[d] = true;
  };
  const unmatchedWith = (sig: string) => entries.filter((e, i) => map[i] === null && e.signature === sig).length;
  const onlyFree = (sig: string): number | null => {
    const free = monitors.map((_d, i) => i).filter((i) => !used[i] && dsig[i] === sig);
    return free.length === 1 ? free[0]! : null;
  };
  const keyHasName = (name: string) => entries.some((e) => e.name === name);

  entries.forEach((e, i) => {
    const d = monitors.findIndex((m, di) => !used[di] && nameOf(m) === e.name && dsig[di] === e.signature);
    if (d >= 0) assign(i, d);
  });
  entries.forEach((e, i) => {
    if (map[i] !== null || unmatchedWith(e.signature) !== 1) return;
    const d = onlyFree(e.signature);
    if (d === null) return;
    const dname = nameOf(monitors[d]!);
    if (!keyHasName(dname)) return;
    if (entries.some((o) => o.name === dname && o.signature === e.signature)) return;
    assign(i, d);
  });
  entries.forEach((e, i) => {
    if (map[i] !== null || unmatchedWith(e.signature) !== 1) return;
    const d = onlyFree(e.signature);
    if (d === null) return;
    const dname = monitors[d]!.name;
    if (!dname || keyHasName(dname) || together(e.name, dname)) return;
    const own = monitors.findIndex((m) => nameOf(m) === e.name);
    if (own >= 0 && dsig[own] !== e.signature) assign(i, d);
  });
  if (hint) {
    const unmatched = map.filter((m) => m === null).length;
    const free = used.filter((u) => !u).length;
    if (unmatched !== 0 && unmatched === free) {
      const hsig = sigOf(hint);
      const i = entries.findIndex((e, ei) => map[ei] === null && e.name === nameOf(hint) && e.signature === hsig);
      if (i >= 0 && unmatchedWith(hsig) === 1) {
        const d = onlyFree(hsig);
        const shifted = d === null ? null : shiftByArrangement(entries, map, monitors, hint.x, hint.y, key, arrangement);
        if (d !== null && shifted && shifted.x === monitors[d]!.x && shifted.y === monitors[d]!.y && !together(entries[i]!.name, nameOf(monitors[d]!)))
          assign(i, d);
      }
    }
  }
  return map;
}

// ---- geometry ---------------------------------------------------------------------------------

function overlapArea(a: Rect, b: Rect): number {
  const w = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

function distanceToRect(px: number, py: number, r: Rect): number {
  const dx = Math.max(r.x - px, 0, px - (r.x + r.width));
  const dy = Math.max(r.y - py, 0, py - (r.y + r.height));
  return Math.hypot(dx, dy);
}

const sameMonitor = (a: MonitorRecord | null | undefined, b: MonitorRecord | null | undefined) =>
  !!a && !!b && (a === b || (a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.name === b.name && a.scale === b.scale));

export function bestScreenFor(
  rect: Rect,
  screens: readonly MonitorRecord[],
  scale: number | null = null,
  preferred: MonitorRecord | null = null,
): { screen: MonitorRecord; overlap: number } | null {
  if (screens.length === 0) return null;
  const pick = (pool: readonly MonitorRecord[], score: (m: MonitorRecord) => number, higher: boolean) => {
    let best: MonitorRecord[] = [];
    let bestScore = higher ? -Infinity : Infinity;
    for (const m of pool) {
      const s = score(m);
      if (higher ? s > bestScore : s < bestScore) {
        bestScore = s;
        best = [m];
      } else if (s === bestScore) best.push(m);
    }
    const pref = best.find((m) => sameMonitor(m, preferred));
    const screen = pref ?? [...best].sort((a, b) => (screenKey(a) < screenKey(b) ? -1 : screenKey(a) > screenKey(b) ? 1 : 0))[0]!;
    return { screen, score: bestScore };
  };
  const ofScale = scale === null ? [] : screens.filter((m) => m.scale === scale);
  const overlapping = (pool: readonly MonitorRecord[]) => pool.some((m) => overlapArea(rect, m) > 0);
  const pool = ofScale.length > 0 && overlapping(ofScale) ? ofScale : screens;
  if (overlapping(pool)) {
    const { screen, score } = pick(pool, (m) => overlapArea(rect, m), true);
    return { screen, overlap: score };
  }
  const cx = rect.x + rect.width / 2;
  const cy = rect.y + rect.height / 2;
  return { screen: pick(screens, (m) => distanceToRect(cx, cy, m), false).screen, overlap: 0 };
}

const considered = (screen: MonitorRecord, screens: readonly MonitorRecord[], mac: boolean) =>
  mac ? screens.filter((m) => m.scale === screen.scale) : screens;

export function titleBarVisible(rect: Rect, screen: MonitorRecord, screens: readonly MonitorRecord[], mac = false): boolean {
  const line = rect.y + Math.round(15 * screen.scale);
  let sum = 0;
  for (const m of considered(screen, screens, mac)) {
    const a = m.area;
    if (line < a.y || line >= a.y + a.height) continue;
    sum += Math.max(0, Math.min(rect.x + rect.width, a.x + a.width) - Math.max(rect.x, a.x));
  }
  return sum >= Math.min(100, rect.width);
}

export function mostlyOnScreens(rect: Rect, screen: MonitorRecord, screens: readonly MonitorRecord[], mac = false): boolean {
  const i = Math.round(8 * screen.scale);
  const inset = { x: rect.x + i, y: rect.y + i, width: rect.width - 2 * i, height: rect.height - 2 * i };
  if (inset.width <= 0 || inset.height <= 0) return true;
  let covered = 0;
  for (const m of considered(screen, screens, mac)) covered += overlapArea(inset, m.area);
  return covered >= 0.99 * inset.width * inset.height;
}

export function clampToScreen(rect: Rect, screen: MonitorRecord): Rect {
  const a = screen.area;
  const width = Math.min(rect.width, a.width);
  const height = Math.min(rect.height, a.height);
  const x = Math.min(Math.max(rect.x, a.x), a.x + a.width - width);
  const y = Math.min(Math.max(rect.y, a.y), a.y + a.height - height);
  return { x, y, width, height };
}

// ---- remembered screens and places ----------------------------------------------------------------

export function currentScreenFor(
  remembered: RememberedScreen,
  screens: readonly MonitorRecord[],
  key: string,
  seenTogether: ReadonlySet<string>,
  arrangement: readonly RememberedScreen[] | null | undefined,
): MonitorRecord | null {
  const match = matchArrangement(key, screens, arrangement);
  if (match && arrangement) {
    const rsig = sigOf(remembered);
    let at = arrangement.findIndex((s) => nameOf(s) === nameOf(remembered) && sigOf(s) === rsig && s.x === remembered.x && s.y === remembered.y);
    if (at < 0) at = arrangement.findIndex((s) => nameOf(s) === nameOf(remembered) && sigOf(s) === rsig);
    const di = at < 0 ? null : match.perScreen[at];
    return di === null || di === undefined ? null : screens[di]!;
  }
  const entries = parseLayoutKey(key);
  const mapping = mapLayoutToMonitors(key, screens, seenTogether, remembered, arrangement ?? null);
  const rname = nameOf(remembered);
  const rsig = sigOf(remembered);
  if (remembered.name) {
    const e = entries.findIndex((x) => x.name === rname && x.signature === rsig);
    const di = e < 0 ? null : mapping[e];
    if (di !== null && di !== undefined && nameOf(screens[di]!) !== rname) return screens[di]!;
  }
  const keyNames = entries.map((e) => e.name);
  const inKey = keyNames.filter((n) => n === rname).length;
  const carrying = screens.filter((m) => nameOf(m) === rname).length;
  const ambiguous = inKey > 1 && carrying < inKey;
  const shifted = shiftByArrangement(entries, mapping, screens, remembered.x, remembered.y, key, arrangement);
  const rscale = remembered.scale ?? 1;
  const sameSize = (m: MonitorRecord) => Math.round(m.width) === Math.round(remembered.width) && Math.round(m.height) === Math.round(remembered.height);
  let best: MonitorRecord | null = null;
  let bestScore = -1;
  let bestDist = Infinity;
  for (const m of screens) {
    const samePos = m.x === remembered.x && m.y === remembered.y;
    if (nameOf(m) === rname) {
      if (ambiguous && !samePos) continue;
    } else {
      if (!sameSize(m) || m.scale !== rscale) continue;
      if (!shifted || m.x !== shifted.x || m.y !== shifted.y) continue;
      if (carrying > 0 || keyNames.includes(nameOf(m)) || seenTogether.has(pairKey(rname, nameOf(m)))) continue;
    }
    const score = (nameOf(m) === rname ? 3 : 0) + (sameSize(m) ? 3 : 0) + (m.scale === rscale ? 1 : 0) + (samePos ? 1 : 0);
    const dist = Math.hypot(m.x - remembered.x, m.y - remembered.y);
    if (score > bestScore || (score === bestScore && dist < bestDist)) {
      best = m;
      bestScore = score;
      bestDist = dist;
    }
  }
  return best;
}

export function isUsablePlace(p: unknown): p is RememberedPlace {
  const r = p as RememberedPlace | null;
  return !!r && typeof r === "object" && fin(r.x) && fin(r.y) && fin(r.width) && fin(r.height) && r.width >= 100 && r.height >= 100;
}

const newestFirst = (places: readonly unknown[]): RememberedPlace[] =>
  places.filter(isUsablePlace).sort((a, b) => (Number(b.at) || 0) - (Number(a.at) || 0));

export function placeOnScreens(
  place: RememberedPlace,
  screens: readonly MonitorRecord[],
  seenTogether: ReadonlySet<string>,
  { mac = false }: PlacementOptions = {},
): { rect: Rect; exact: Rect; screen: MonitorRecord; maximized: boolean } | null {
  if (!isUsablePlace(place) || screens.length === 0) return null;
  const maximized = place.maximized === true;
  const rem = place.screen;
  if (rem && fin(rem.x) && fin(rem.y)) {
    const s = currentScreenFor(rem, screens, place.layout ?? "", seenTogether, place.arrangement);
    if (!s) return null;
    const f = s.scale / (place.scale || s.scale);
    const dx = fin(place.dx) ? place.dx : place.x - rem.x;
    const dy = fin(place.dy) ? place.dy : place.y - rem.y;
    const E = { x: s.x + Math.round(dx), y: s.y + Math.round(dy), width: Math.round(place.width * f), height: Math.round(place.height * f) };
    const changed =
      Math.round(s.width) !== Math.round(rem.width) || Math.round(s.height) !== Math.round(rem.height) || s.scale !== (rem.scale ?? 1) || f !== 1;
    let T = E;
    let ts = s;
    if (!mac) {
      const b = bestScreenFor(E, screens);
      if (b && b.overlap > 0 && b.screen.scale !== s.scale) {
        const k = b.screen.scale / s.scale;
        T = { x: E.x, y: E.y, width: Math.round(E.width * k), height: Math.round(E.height * k) };
        ts = b.screen;
      }
    }
    const keep = titleBarVisible(T, ts, screens, mac) && (!changed || mostlyOnScreens(T, ts, screens, mac));
    return { rect: keep ? E : clampToScreen(E, s), exact: E, screen: s, maximized };
  }
  const R = { x: Math.round(place.x), y: Math.round(place.y), width: Math.round(place.width), height: Math.round(place.height) };
  const b = bestScreenFor(R, screens, place.scale ?? null);
  if (!b || b.overlap <= 0 || !titleBarVisible(R, b.screen, screens, mac)) return null;
  return { rect: R, exact: R, screen: b.screen, maximized };
}

function containsLogical(m: MonitorRecord, lx: number, ly: number): boolean {
  const x = Math.round(lx * m.scale);
  const y = Math.round(ly * m.scale);
  return m.x <= x + Math.round(8 * m.scale) && x <= m.x + m.width && m.y <= y && y <= m.y + m.height;
}

// The logical point at which to create a window so that the platform puts it on `screen`.
export function createPosition(rect: Rect, screen: MonitorRecord, screens: readonly MonitorRecord[], { mac = false }: PlacementOptions = {}): { x: number; y: number } {
  const s = screen.scale;
  const p = { x: Math.round(rect.x / s), y: Math.round(rect.y / s) };
  if (mac) return p;
  const holder = screens.find((m) => containsLogical(m, p.x, p.y));
  if (holder && (sameMonitor(holder, screen) || holder.scale === s)) return p;
  const a = screen.area;
  const origin = { x: Math.min(Math.max(rect.x, a.x), a.x + a.width - 1), y: Math.min(Math.max(rect.y, a.y), a.y + a.height - 1) };
  const points = [origin];
  for (let i = 0; i <= 8; i++)
    for (let j = 0; j <= 8; j++)
      points.push({ x: a.x + Math.round(a.width * (0.04 + (0.92 * i) / 8)), y: a.y + Math.round(a.height * (0.04 + (0.92 * j) / 8)) });
  const sorted = points
    .map((pt, i) => ({ pt, i, d: Math.hypot(pt.x - origin.x, pt.y - origin.y) }))
    .sort((u, v) => u.d - v.d || u.i - v.i)
    .map((u) => ({ x: Math.round(u.pt.x / s), y: Math.round(u.pt.y / s) }));
  let firstContained: { x: number; y: number } | null = null;
  for (const lp of sorted) {
    if (!containsLogical(screen, lp.x, lp.y)) continue;
    firstContained ??= lp;
    const b = bestScreenFor({ x: lp.x * s, y: lp.y * s, width: rect.width, height: rect.height }, screens);
    if (b && sameMonitor(b.screen, screen)) return lp;
  }
  return firstContained ?? p;
}

function namesSeenTogether(keys: readonly string[]): Set<string> {
  const out = new Set<string>();
  for (const key of keys) {
    const names = parseLayoutKey(key).map((e) => e.name);
    for (const a of names) for (const b of names) if (a !== b) out.add(pairKey(a, b));
  }
  return out;
}

type Rank = [number, number, number, number];

// Picks the place of a slot that suits the monitors attached now, newest first within a rank.
export function matchMonitorLayout(
  places: readonly unknown[] | null | undefined,
  monitors: readonly ShellMonitor[] | null | undefined,
  layouts: readonly string[] = [],
  options: PlacementOptions = {},
): Placement | null {
  const screens = monitorRecords(monitors);
  if (screens.length === 0) return null;
  const usable = newestFirst(places ?? []);
  const seen = namesSeenTogether([...usable.map((p) => p.layout ?? ""), ...layouts.filter((l) => typeof l === "string")]);
  const current = layoutKey(screens);
  const ranked = usable.map((place, index) => {
    const key = place.layout ?? "";
    let rank: Rank;
    if (!key) rank = [1, 0, 0, index];
    else {
      const mapping = mapLayoutToMonitors(key, screens, seen, place.screen ?? null, place.arrangement ?? null);
      const mapped = mapping.filter((m) => m !== null).length;
      if (key === current || (mapping.length === screens.length && mapped === mapping.length)) rank = [0, 0, 0, index];
      else rank = [2, -mapped, mapping.length - mapped, index];
    }
    return { place, rank };
  });
  ranked.sort((a, b) => {
    for (let i = 0; i < 4; i++) if (a.rank[i] !== b.rank[i]) return a.rank[i]! - b.rank[i]!;
    return 0;
  });
  for (const { place } of ranked) {
    const placed = placeOnScreens(place, screens, seen, options);
    if (!placed) continue;
    const s = placed.screen.scale;
    return {
      ...placed,
      x: Math.round(placed.rect.x / s),
      y: Math.round(placed.rect.y / s),
      width: Math.round(placed.rect.width / s),
      height: Math.round(placed.rect.height / s),
      monitorScale: s,
      create: createPosition(placed.rect, placed.screen, screens, options),
      screens,
    };
  }
  return null;
}

// A rectangle clamped into `screen` when it has wandered onto another monitor; null when it is fine.
export function keepOnMonitor(
  rect: Rect | null | undefined,
  screen: MonitorRecord | null | undefined,
  screens: readonly MonitorRecord[] | null | undefined,
  previousRect: Rect | null = null,
): Rect | null {
  if (!rect || !screen || !screens || screens.length === 0) return null;
  const now = bestScreenFor(rect, screens, null, screen)?.screen ?? null;
  const before = previousRect ? (bestScreenFor(previousRect, screens, screen.scale, screen)?.screen ?? null) : null;
  const fine = (m: MonitorRecord | null) => !m || sameMonitor(m, screen);
  if (fine(now) && fine(before)) return null;
  return clampToScreen(rect, screen);
}

// The window rect moved onto the placement's screen when it or the placement rect lies mostly elsewhere.
export function bestMonitorForRect(
  windowRect: Rect,
  screen: MonitorRecord,
  screens: readonly MonitorRecord[],
  placementRect: Rect,
): Rect | null {
  const a = bestScreenFor(windowRect, screens, null, screen)?.screen ?? null;
  const b = bestScreenFor(placementRect, screens, null, screen)?.screen ?? null;
  const fine = (m: MonitorRecord | null) => !m || sameMonitor(m, screen);
  if (fine(a) && fine(b)) return null;
  return clampToScreen(windowRect, screen);
}

// ---- settings and legacy places -----------------------------------------------------------------------

export type WindowPlacementMode = "inactive" | "autoSort" | "rememberLast";

export function resolveWindowPlacement(settings: unknown): WindowPlacementMode {
  const g = (settings as { global?: { windowPlacement?: unknown; sortInWindowOnOpen?: unknown } } | null)?.global;
  const mode = g?.windowPlacement;
  if (mode === "inactive" || mode === "autoSort" || mode === "rememberLast") return mode;
  return g?.sortInWindowOnOpen === false ? "inactive" : "autoSort";
}

const LEGACY_V1_KEY = "qv:window-slots:v1";
const LEGACY_V2_PREFIX = "qv:window-slot:v2:";
const MAX_LEGACY_SLOT = 100;
const MAX_PLACES_PER_SLOT = 6;

function readObject(storage: Pick<Storage, "getItem">, key: string): Record<string, unknown> | null {
  try {
    const v = JSON.parse(storage.getItem(key) ?? "null");
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function legacyPlacesBySlot(storage: Pick<Storage, "getItem"> | null | undefined = defaultStorage()): Record<string, RememberedPlace[]> {
  const out: Record<string, RememberedPlace[]> = {};
  if (!storage) return out;
  const v1 = readObject(storage, LEGACY_V1_KEY);
  const v1Slots = v1?.slots && typeof v1.slots === "object" ? (v1.slots as Record<string, unknown>) : {};
  for (let slot = 1; slot <= MAX_LEGACY_SLOT; slot++) {
    const one = v1Slots[String(slot)];
    if (isUsablePlace(one)) {
      out[String(slot)] = [
        {
          x: one.x,
          y: one.y,
          width: Math.round(one.width),
          height: Math.round(one.height),
          scale: Number(one.scale) > 0 ? Number(one.scale) : 1,
          maximized: one.maximized === true,
          layout: "",
          at: 0,
        },
      ];
      continue;
    }
    const v2 = readObject(storage, `${LEGACY_V2_PREFIX}${slot}`);
    const list = Array.isArray(v2?.places) ? newestFirst(v2.places as unknown[]).slice(0, MAX_PLACES_PER_SLOT) : [];
    if (list.length > 0) out[String(slot)] = list;
  }
  return out;
}

function defaultStorage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

// ---- side-panel width of this window ------------------------------------------------------------

let panelWidth = 0;
const panelListeners = new Set<(w: number) => void>();

export function setPanelLogicalWidth(value: unknown): void {
  const next = Math.max(0, Number(value) || 0);
  if (next === panelWidth) return;
  panelWidth = next;
  for (const l of [...panelListeners])
    try {
      l(next);
    } catch {
      // a listener's failure is its own
    }
}

export const getPanelLogicalWidth = (): number => panelWidth;

export function onPanelLogicalWidth(listener: (w: number) => void): () => void {
  panelListeners.add(listener);
  return () => void panelListeners.delete(listener);
}
