// The venue status monitor's model: reading the venue's status page (with the gateway as the
// fallback), merging reads so a maintenance that just ended shows as "resuming", and building
// one ranked list of alerts from the snapshot and what this program itself observed (order
// rejections, a silent book, a reconnecting feed, the shared connection being challenged).
// Pure: storage, timers' owner and the network reader are handed in.

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

export const STATUS_KEY = "pmStatus";
export const REJECTS_KEY = "pmStatusRejects";
export const DISMISSED_KEY = "pmStatusDismissed";

export const STATUS_POLL_MS = 60_000;
export const STATUS_READ_TIMEOUT_MS = 8_000;
export const SNAPSHOT_USABLE_MS = 12 * 60_000;
export const SNAPSHOT_FUTURE_MS = 60_000;
export const SNAPSHOT_REWRITE_MS = 5 * 60_000;
export const SOON_MS = 10 * 60_000;
export const TODAY_MS = 2 * 3_600_000;
export const RESUMING_MS = 2 * 60_000;
export const REJECT_WINDOW_MS = 3 * 60_000;
export const REJECTS_KEPT_MS = 6 * 60_000;
export const RECONNECT_WINDOW_MS = 5 * 60_000;
export const VANISHED_RECENT_MS = 150_000;
export const DISMISS_KEPT_MS = 24 * 3_600_000;
export const STANDDOWN_MIN_LEFT_MS = 20_000;
export const STANDDOWN_CHECK_MS = 15_000;
const LIST_CAP = 20;
const TEXT_CAP = 200;

export type StatusLevel =
  | "maintenance"
  | "incident"
  | "maintenanceSoon"
  | "resuming"
  | "bookDelayed"
  | "altChallenged"
  | "maintenanceToday"
  | "maintenanceLater";

export const LEVEL_PRIORITY: Readonly<Record<StatusLevel, number>> = Object.freeze({
  maintenance: 0,
  incident: 1,
  maintenanceSoon: 2,
  resuming: 3,
  bookDelayed: 4,
  altChallenged: 4,
  maintenanceToday: 5,
  maintenanceLater: 6,
});

export type StatusTone = "critical" | "red" | "amber" | "info";
export const toneOf = (level: StatusLevel): StatusTone =>
  level === "maintenance" ? "critical" : level === "incident" ? "red" : level === "maintenanceLater" ? "info" : "amber";

export interface StatusIncident {
  id: string;
  name: string;
  status: string;
  impact: string;
  started: number | null;
}
export interface StatusMaintenance {
  id: string;
  name: string;
  status: string;
  start: number | null;
  durationMinutes: number | null;
}
export interface StatusComponent {
  name: string;
  group: string | null;
  status: string;
}
export interface RunningMaintenance {
  id: string;
  name: string;
  seenAt: number;
  end: number | null;
}
export interface EndedMaintenance {
  id: string;
  name: string;
  endedAt: number;
}

export interface AvailableSnapshot {
  available: true;
  stale: false;
  source: "page" | "gateway";
  page: "UP" | "HASISSUES" | "UNDERMAINTENANCE" | "UNKNOWN";
  incidents: StatusIncident[];
  maintenances: StatusMaintenance[];
  components: StatusComponent[];
  running: RunningMaintenance[];
  ended: EndedMaintenance[];
  fetchedAt: number;
  readAt: number;
}
export type StatusSnapshot = AvailableSnapshot | { available: false; readAt: number };

export type RejectKind = "maintenance" | "server" | "rateLimit" | "challenged";
export const REJECT_KINDS: readonly RejectKind[] = Object.freeze(["maintenance", "server", "rateLimit", "challenged"]);
export interface StatusReject {
  kind: RejectKind;
  at: number;
}

export interface StatusSignals {
  rejects: readonly StatusReject[];
  bookSilentSince: number | null;
  reconnects: readonly number[];
  standdownSince: number | null;
  standdownUntil: number | null;
}

export type StatusPart = { key: string } | { name: string };

export interface StatusItem {
  id: string;
  key: string;
  level: StatusLevel;
  name?: string;
  nameKey?: string;
  since: number | null;
  until: number | null;
  at: number | null;
  durationMinutes: number | null;
  parts: StatusPart[];
  source: "page" | "app";
}

// ---- normalising outside answers ------------------------------------------------------------

export function statusText(v: unknown): string {
  return typeof v === "string" ? v.trim().slice(0, TEXT_CAP) : typeof v === "number" ? String(v).slice(0, TEXT_CAP) : "";
}
const upper = (v: unknown) => statusText(v).toUpperCase().slice(0, 40);

export function statusTime(v: unknown): number | null {
  if (typeof v === "number") return Number.isFinite(v) ? (Math.abs(v) < 1e11 ? v * 1000 : v) : null;
  if (typeof v === "string" && v.trim()) {
    const t = Date.parse(v);
    return Number.isFinite(t) ? t : null;
  }
  return null;
}

const PAGE_STATES = ["UP", "HASISSUES", "UNDERMAINTENANCE"] as const;
const pageState = (v: unknown): AvailableSnapshot["page"] => {
  const s = upper(v);
  return (PAGE_STATES as readonly string[]).includes(s) ? (s as AvailableSnapshot["page"]) : "UNKNOWN";
};

const minutes = (v: unknown): number | null => {
  const n = typeof v === "string" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) && n > 0 ? Math.round(n) : null;
};

function incidentsOf(list: unknown): StatusIncident[] {
  if (!Array.isArray(list)) return [];
  return list.filter(isRec).slice(0, LIST_CAP).map((r) => ({
    id: statusText(r.id) || statusText(r.name),
    name: statusText(r.name),
    status: upper(r.status),
    impact: upper(r.impact),
    started: statusTime(r.started ?? r.startedAt),
  }));
}

function maintenancesOf(list: unknown, durationField: string): StatusMaintenance[] {
  if (!Array.isArray(list)) return [];
  return list.filter(isRec).slice(0, LIST_CAP).map((r) => ({
    id: statusText(r.id) || statusText(r.name),
    name: statusText(r.name),
    status: upper(r.status),
    start: statusTime(r.start ?? r.startsAt),
    durationMinutes: minutes(r[durationField]),
  }));
}

function componentsOf(answer: unknown): StatusComponent[] {
  const list = Array.isArray(answer) ? answer : isRec(answer) && Array.isArray(answer.components) ? answer.components : [];
  const out: StatusComponent[] = [];
  for (const r of list) {
    if (!isRec(r)) continue;
    const status = upper(r.status);
    if (!status || status === "OPERATIONAL") continue;
    const group = isRec(r.group) ? statusText(r.group.name) : statusText(r.group);
    out.push({ name: statusText(r.name), group: group || null, status });
    if (out.length >= LIST_CAP) break;
  }
  return out;
}

export function snapshotFromPage(summary: unknown, components: unknown, readAt: number): AvailableSnapshot {
  if (!isRec(summary) || !isRec(summary.page)) throw new Error("status read answered without a page");
  return {
    available: true, stale: false, source: "page", page: pageState(summary.page.status),
    incidents: incidentsOf(summary.activeIncidents),
    maintenances: maintenancesOf(summary.activeMaintenances, "duration"),
    components: componentsOf(components),
    running: [], ended: [], fetchedAt: readAt, readAt,
  };
}

export function snapshotFromGateway(answer: unknown, readAt: number): AvailableSnapshot {
  if (!isRec(answer) || answer.available !== true || answer.stale === true) throw new Error("status read answered nothing usable");
  return {
    available: true, stale: false, source: "gateway", page: pageState(answer.page),
    incidents: incidentsOf(answer.incidents),
    maintenances: maintenancesOf(answer.maintenances, "durationMinutes"),
    components: componentsOf(answer.components),
    running: [], ended: [], fetchedAt: statusTime(answer.fetchedAt) ?? readAt, readAt,
  };
}

// A stored snapshot as this model uses it; anything malformed reads as none.
export function parseStoredSnapshot(text: string | null): StatusSnapshot | null {
  let v: unknown;
  try {
    v = text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRec(v) || typeof v.readAt !== "number") return null;
  if (v.available === false) return { available: false, readAt: v.readAt };
  if (v.available !== true) return null;
  const list = (x: unknown) => (Array.isArray(x) ? x.filter(isRec) : []);
  return {
    available: true, stale: false, source: v.source === "gateway" ? "gateway" : "page", page: pageState(v.page),
    incidents: incidentsOf(v.incidents),
    maintenances: list(v.maintenances).slice(0, LIST_CAP).map((r) => ({
      id: statusText(r.id), name: statusText(r.name), status: upper(r.status), start: statusTime(r.start), durationMinutes: minutes(r.durationMinutes),
    })),
    components: componentsOf(v.components),
    running: list(v.running).filter((r) => typeof r.seenAt === "number").map((r) => ({
      id: statusText(r.id), name: statusText(r.name), seenAt: r.seenAt as number, end: statusTime(r.end),
    })),
    ended: list(v.ended).filter((r) => typeof r.endedAt === "number").map((r) => ({
      id: statusText(r.id), name: statusText(r.name), endedAt: r.endedAt as number,
    })),
    fetchedAt: typeof v.fetchedAt === "number" ? v.fetchedAt : v.readAt,
    readAt: v.readAt,
  };
}

export const snapshotUsable = (s: StatusSnapshot | null, now: number): s is AvailableSnapshot =>
  s !== null && s.available && now - s.readAt < SNAPSHOT_USABLE_MS && s.readAt - now <= SNAPSHOT_FUTURE_MS;

// ---- reading -------------------------------------------------------------------------------------

export type StatusFetch = (url: string, init: { headers: Record<string, string>; signal: AbortSignal }) => Promise<{
  ok: boolean;
  status: number;
  json(): Promise<unknown>;
}>;

export interface ReadVenueStatusOptions {
  pageOrigin: string;
  gatewayBase: string;
  regionRestricted: boolean;
  gatewayAllowed: boolean;
  fetch: StatusFetch;
  onGeoBlock?: (status: number, code: unknown) => void;
  now?: () => number;
}

class StatusReadError extends Error {
  constructor(readonly status: number | null) {
    super(`status read answered ${status ?? "nothing"}`);
  }
}

async function readJson(fetcher: StatusFetch, url: string): Promise<unknown> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), STATUS_READ_TIMEOUT_MS);
  try {
    let answer;
    try {
      answer = await fetcher(url, { headers: { Accept: "application/json" }, signal: abort.signal });
    } catch {
      throw new StatusReadError(null);
    }
    if (!answer.ok) throw new StatusReadError(answer.status);
    return await answer.json();
  } finally {
    clearTimeout(timer);
  }
}

// The status page first; the gateway only where the trader's region may reach it.
export async function readVenueStatus(o: ReadVenueStatusOptions): Promise<StatusSnapshot> {
  const now = o.now ?? Date.now;
  const origin = o.pageOrigin.replace(/\/+$/, "");
  try {
    const [summary, components] = await Promise.all([
      readJson(o.fetch, `${origin}/v3/summary.json`),
      readJson(o.fetch, `${origin}/v3/components.json`).catch(() => null),
    ]);
    return snapshotFromPage(summary, components, now());
  } catch {
    // The gateway may still answer.
  }
  if (!o.regionRestricted && o.gatewayAllowed) {
    try {
      const answer = await readJson(o.fetch, `${o.gatewayBase.replace(/\/+$/, "")}/status/polymarket`);
      return snapshotFromGateway(answer, now());
    } catch (e) {
      if (e instanceof StatusReadError && e.status === 451) o.onGeoBlock?.(451, null);
    }
  }
  return { available: false, readAt: now() };
}

// ---- merging reads ----------------------------------------------------------------------------------

const isPerpOnly = (name: string) => /perp/i.test(name) && !/predict|clob/i.test(name);

function maintenanceState(m: StatusMaintenance, now: number): "running" | "done" | "planned" | "unknown" {
  const end = m.start !== null && m.durationMinutes !== null ? m.start + m.durationMinutes * 60_000 : null;
  if (m.status === "COMPLETED") return "done";
  if (m.status === "INPROGRESS") return "running";
  if (m.start !== null && m.start <= now) return end === null || now < end ? "running" : "done";
  return m.start !== null ? "planned" : "unknown";
}
const plannedEnd = (m: StatusMaintenance) => (m.start !== null && m.durationMinutes !== null ? m.start + m.durationMinutes * 60_000 : null);

// Carries the running maintenances across reads; one that vanished, or completed within the
// resuming window, becomes an ended one.
export function mergeRead(previous: StatusSnapshot | null, fresh: StatusSnapshot, now: number): StatusSnapshot {
  if (!fresh.available) return fresh;
  const before = previous?.available ? previous : null;
  const running: RunningMaintenance[] = [];
  for (const m of fresh.maintenances) {
    if (maintenanceState(m, now) === "running") running.push({ id: m.id, name: m.name, seenAt: now, end: plannedEnd(m) });
  }
  const ended = (before?.ended ?? []).filter((e) => now - e.endedAt < RESUMING_MS);
  const endedIds = new Set(ended.map((e) => e.id));
  const addEnded = (id: string, name: string, endedAt: number) => {
    if (endedIds.has(id) || now - endedAt >= RESUMING_MS) return;
    endedIds.add(id);
    ended.push({ id, name, endedAt });
  };
  for (const r of before?.running ?? []) {
    if (running.some((x) => x.id === r.id)) continue;
    if (now - r.seenAt <= VANISHED_RECENT_MS) addEnded(r.id, r.name, now);
    else if (r.end !== null && r.end >= r.seenAt && r.end <= now) addEnded(r.id, r.name, r.end);
  }
  for (const m of fresh.maintenances) {
    const end = plannedEnd(m);
    if (m.status === "COMPLETED" && end !== null && end <= now && now - end < RESUMING_MS) addEnded(m.id, m.name, end);
  }
  return { ...fresh, running, ended };
}

// Read and fetch times, and the running list, change on every read; the rest is the news.
const comparable = (s: StatusSnapshot) =>
  s.available ? JSON.stringify({ ...s, readAt: 0, fetchedAt: 0, running: [] }) : JSON.stringify({ available: false });

export const shouldWriteSnapshot = (stored: StatusSnapshot | null, merged: StatusSnapshot, now: number): boolean =>
  stored === null || comparable(stored) !== comparable(merged) || now - stored.readAt >= SNAPSHOT_REWRITE_MS;

// ---- signals -------------------------------------------------------------------------------------------

export function parseRejects(text: string | null, now: number): StatusReject[] {
  let v: unknown;
  try {
    v = text === null ? [] : JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return keepRejects(
    v.filter((r): r is StatusReject => isRec(r) && REJECT_KINDS.includes(r.kind as RejectKind) && typeof r.at === "number" && Number.isFinite(r.at)),
    now,
  );
}

export const keepRejects = (list: readonly StatusReject[], now: number): StatusReject[] =>
  list
    .filter((r) => now - r.at < REJECTS_KEPT_MS)
    .sort((a, b) => a.at - b.at)
    .slice(-LIST_CAP)
    .map((r) => ({ kind: r.kind, at: r.at }));

export const keepReconnects = (list: readonly number[], now: number): number[] =>
  list.filter((t) => now - t < RECONNECT_WINDOW_MS).sort((a, b) => a - b).slice(-50);

// ---- dismissals ---------------------------------------------------------------------------------------------

export type Dismissals = Record<string, number>;

export function keepDismissals(d: unknown, now: number): Dismissals {
  if (!isRec(d)) return {};
  const entries = Object.entries(d)
    .filter((e): e is [string, number] => typeof e[1] === "number" && now - e[1] < DISMISS_KEPT_MS)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 100);
  return Object.fromEntries(entries);
}

export function parseDismissals(text: string | null, now: number): Dismissals {
  try {
    return keepDismissals(text === null ? {} : JSON.parse(text), now);
  } catch {
    return {};
  }
}

export const canDismiss = (item: StatusItem): boolean => item.level !== "maintenance";

export function withoutIncidentDismissals(d: Dismissals): Dismissals {
  return Object.fromEntries(Object.entries(d).filter(([k]) => !k.endsWith(":incident")));
}

// ---- building the alerts ---------------------------------------------------------------------------------------

const PART_PATTERNS: ReadonlyArray<[RegExp, string]> = [
  [/clob websocket|order book/i, "orderBookWs"],
  [/web[- ]?socket|rtds|real[- ]?time/i, "liveDataWs"],
  [/trading api|clob|order/i, "tradingApi"],
  [/market|position data|data api/i, "marketData"],
  [/settle|polygon|on-chain|rpc/i, "settlement"],
  [/account|auth|log[- ]?in|sign-in/i, "login"],
];

export function partOf(name: string): StatusPart {
  for (const [pattern, key] of PART_PATTERNS) if (pattern.test(name)) return { key };
  return { name };
}

export function partsOf(components: readonly StatusComponent[]): StatusPart[] {
  const seen = new Set<string>();
  const out: StatusPart[] = [];
  for (const c of components) {
    const p = partOf(c.name);
    const id = "key" in p ? `k:${p.key}` : `n:${p.name}`;
    if (seen.has(id)) continue;
    seen.add(id);
    out.push(p);
  }
  return out;
}

function relevantComponents(components: readonly StatusComponent[]): StatusComponent[] {
  const groups = new Set(components.map((c) => c.group).filter((g): g is string => Boolean(g)));
  return components.filter((c) => {
    if (/predict|clob/i.test(c.name)) return true;
    return !groups.has(c.name) && !/web[- ]?app|website/i.test(c.name) && !/perp/i.test(c.name);
  });
}

const item = (fields: Omit<StatusItem, "key" | "until" | "at" | "durationMinutes" | "since" | "parts"> & Partial<StatusItem>): StatusItem => ({
  since: null, until: null, at: null, durationMinutes: null, parts: [], ...fields, key: `${fields.id}:${fields.level}`,
});

const ORDER_REJECTS_NEEDED: ReadonlyArray<[RejectKind, number]> = [["maintenance", 1], ["server", 2], ["rateLimit", 3]];
const RESOLVED = new Set(["RESOLVED", "COMPLETED", "POSTMORTEM"]);

export interface BuildInput {
  snapshot: StatusSnapshot | null;
  signals: StatusSignals;
  now: number;
  connectionMode: string;
}

// Every alert, ranked, and the next moment at which the list can change.
export function buildStatusItems({ snapshot, signals, now, connectionMode }: BuildInput): { items: StatusItem[]; nextAt: number } {
  const items: StatusItem[] = [];
  const moments: number[] = [];
  if (snapshotUsable(snapshot, now)) {
    moments.push(snapshot.readAt + SNAPSHOT_USABLE_MS);
    const comps = relevantComponents(snapshot.components);
    const inMaintenance = comps.filter((c) => c.status === "UNDERMAINTENANCE");
    const degraded = comps.filter((c) => c.status !== "UNDERMAINTENANCE");
    const endedIds = new Set(snapshot.ended.map((e) => e.id));
    let anyRunning = false;
    for (const m of snapshot.maintenances) {
      if (isPerpOnly(m.name) || endedIds.has(m.id)) continue;
      const state = maintenanceState(m, now);
      const end = plannedEnd(m);
      if (state === "running") {
        anyRunning = true;
        if (end !== null) moments.push(end);
        items.push(item({ id: m.id, level: "maintenance", name: m.name, since: m.start, until: end, durationMinutes: m.durationMinutes, parts: partsOf(inMaintenance), source: "page" }));
      } else if (state === "planned" && m.start !== null) {
        const ahead = m.start - now;
        const level: StatusLevel = ahead <= SOON_MS ? "maintenanceSoon" : ahead <= TODAY_MS ? "maintenanceToday" : "maintenanceLater";
        moments.push(m.start - TODAY_MS, m.start - SOON_MS, m.start);
        items.push(item({ id: m.id, level, name: m.name, at: m.start, until: end, durationMinutes: m.durationMinutes, parts: partsOf(inMaintenance), source: "page" }));
      }
    }
    if (!anyRunning && inMaintenance.length)
      items.push(item({ id: "mnt:parts", level: "maintenance", nameKey: "pmStatus.name.partsMaintenance", parts: partsOf(inMaintenance), source: "page" }));
    const open = snapshot.incidents.filter((i) => !RESOLVED.has(i.status));
    for (const i of open) items.push(item({ id: i.id, level: "incident", name: i.name, since: i.started, parts: partsOf(degraded), source: "page" }));
    if (!open.length && degraded.length)
      items.push(item({ id: "inc:parts", level: "incident", nameKey: "pmStatus.name.partsDegraded", parts: partsOf(degraded), source: "page" }));
    for (const e of snapshot.ended) {
      const until = e.endedAt + RESUMING_MS;
      if (now < e.endedAt || now >= until) continue;
      moments.push(until);
      items.push(item({ id: e.id, level: "resuming", name: e.name, since: e.endedAt, at: until, until, source: "page" }));
    }
  }

  const rejects = signals.rejects.filter((r) => r.at <= now + SNAPSHOT_FUTURE_MS);
  for (const [kind, needed] of ORDER_REJECTS_NEEDED) {
    const of = rejects.filter((r) => r.kind === kind).map((r) => r.at).sort((a, b) => a - b);
    if (of.length < needed) continue;
    const last = of[of.length - 1]!;
    const first = of[of.length - needed]!;
    if (now - last >= REJECT_WINDOW_MS || last - first > REJECT_WINDOW_MS) continue;
    moments.push(last + REJECT_WINDOW_MS);
    items.push(item({ id: "orders", level: "incident", nameKey: `pmStatus.name.orders.${kind}`, since: first, until: last + REJECT_WINDOW_MS, parts: [{ key: "tradingApi" }], source: "app" }));
    break;
  }

  const reconnects = signals.reconnects.filter((t) => now - t < RECONNECT_WINDOW_MS).sort((a, b) => a - b);
  for (const t of reconnects) moments.push(t + RECONNECT_WINDOW_MS);
  if (signals.bookSilentSince !== null) {
    items.push(item({ id: `book@${signals.bookSilentSince}`, level: "bookDelayed", nameKey: "pmStatus.name.bookSilent", since: signals.bookSilentSince, parts: [{ key: "orderBookWs" }], source: "app" }));
  } else if (reconnects.length >= 3) {
    const since = reconnects[reconnects.length - 3]!;
    items.push(item({ id: `book@${since}`, level: "bookDelayed", nameKey: "pmStatus.name.bookReconnecting", since, parts: [{ key: "orderBookWs" }], source: "app" }));
  }

  if (connectionMode === "proxy") {
    const challenged = rejects.filter((r) => r.kind === "challenged" && now - r.at < REJECT_WINDOW_MS).sort((a, b) => a.at - b.at);
    const last = challenged[challenged.length - 1];
    const standdownOn =
      signals.standdownSince !== null && signals.standdownUntil !== null && signals.standdownUntil - now >= STANDDOWN_MIN_LEFT_MS;
    if (signals.standdownSince !== null) moments.push(now + STANDDOWN_CHECK_MS);
    if (last) moments.push(last.at + REJECT_WINDOW_MS);
    if (last || standdownOn) {
      const since = last ? last.at : signals.standdownSince!;
      items.push(item({ id: `alt@${since}`, level: "altChallenged", nameKey: "pmStatus.name.altChallenged", since, parts: [{ key: "tradingApi" }], source: "app" }));
    }
  }

  const order = (i: StatusItem) => i.at ?? i.since ?? 0;
  items.sort((a, b) => LEVEL_PRIORITY[a.level] - LEVEL_PRIORITY[b.level] || order(a) - order(b));
  const ahead = moments.filter((m) => m > now).sort((a, b) => a - b)[0];
  const wait = ahead === undefined ? 30 * 60_000 : Math.min(30 * 60_000, Math.max(250, ahead - now));
  return { items, nextAt: now + wait };
}

// Which items show: dismissed incidents become the minimised pill; other dismissed items hide.
export function splitByDismissals(items: readonly StatusItem[], dismissed: Dismissals): { visible: StatusItem[]; minimised: StatusItem[] } {
  const visible: StatusItem[] = [];
  const minimised: StatusItem[] = [];
  for (const i of items) {
    if (!(i.key in dismissed) || !canDismiss(i)) visible.push(i);
    else if (i.level === "incident") minimised.push(i);
  }
  return { visible, minimised };
}

// ---- times in the texts ---------------------------------------------------------------------------------------------

const two = (n: number) => String(n).padStart(2, "0");
const WEEKDAY = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTH = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// Local time: "14:05" for today, else "Tue 3 Mar 14:05".
export function statusTimeText(t: number, now: number): string {
  const d = new Date(t);
  const n = new Date(now);
  const clock = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const sameDay = d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth() && d.getDate() === n.getDate();
  return sameDay ? clock : `${WEEKDAY[d.getDay()]} ${d.getDate()} ${MONTH[d.getMonth()]} ${clock}`;
}

// "m:ss" to a moment.
export function statusCountdown(to: number, now: number): string {
  const s = Math.max(0, Math.ceil((to - now) / 1000));
  return `${Math.floor(s / 60)}:${two(s % 60)}`;
}
