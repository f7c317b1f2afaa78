import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createVenueStatusMonitor, type StatusStore } from "./venue-status-monitor";
import {
  buildStatusItems,
  mergeRead,
  partOf,
  readVenueStatus,
  snapshotFromPage,
  statusTime,
  type StatusFetch,
  type StatusSignals,
} from "./venue-status";

const T0 = Date.UTC(2026, 2, 3, 14, 0, 0);
const MIN = 60_000;
const quiet: StatusSignals = { rejects: [], bookSilentSince: null, reconnects: [], standdownSince: null, standdownUntil: null };

function memoryStore(): StatusStore & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return { data, read: (k) => data.get(k) ?? null, write: (k, v) => void data.set(k, v) };
}

const page = (maintenances: unknown[] = [], incidents: unknown[] = [], components: unknown[] = []) =>
  ({ page: { status: "UP" }, activeIncidents: incidents, activeMaintenances: maintenances, components });

function answer(body: unknown, status = 200) {
  return { ok: status >= 200 && status < 300, status, json: async () => body };
}

describe("alerts from the snapshot", () => {
  it.each([
    [9 * MIN, "maintenanceSoon"],
    [10 * MIN, "maintenanceSoon"],
    [90 * MIN, "maintenanceToday"],
    [120 * MIN, "maintenanceToday"],
    [180 * MIN, "maintenanceLater"],
    [-1 * MIN, "maintenance"],
  ])("a maintenance starting %d ms ahead is %s", (ahead, level) => {
    const snapshot = snapshotFromPage(page([{ id: "m1", name: "Upgrade", status: "NOTSTARTEDYET", start: new Date(T0 + ahead).toISOString(), duration: 30 }]), null, T0);
    const { items } = buildStatusItems({ snapshot, signals: quiet, now: T0, connectionMode: "direct" });
    expect(items.map((i) => i.level)).toEqual([level]);
  });

  it("moves a planned maintenance from later to ahead to soon at its thresholds", () => {
    const start = T0 + 3 * 3_600_000;
    const levelAt = (now: number) => {
      const snapshot = snapshotFromPage(page([{ id: "m1", name: "Upgrade", start, duration: 30 }]), null, now);
      const { items, nextAt } = buildStatusItems({ snapshot, signals: quiet, now, connectionMode: "direct" });
      return [items[0]!.level, nextAt - now];
    };
    expect(levelAt(start - 2 * 3_600_000 - 1_000)).toEqual(["maintenanceLater", 1_000]);
    expect(levelAt(start - 2 * 3_600_000)).toEqual(["maintenanceToday", 12 * MIN]);
    expect(levelAt(start - 10 * MIN - 300)).toEqual(["maintenanceToday", 300]);
    expect(levelAt(start - 10 * MIN)).toEqual(["maintenanceSoon", 10 * MIN]);
  });

  it("ranks by level and names the affected parts", () => {
    const snapshot = snapshotFromPage(
      page([{ id: "m1", name: "Later", start: T0 + 5 * 3_600_000 }], [{ id: "i1", name: "Slow fills", status: "INVESTIGATING", started: T0 / 1000 }]),
      [
        { name: "CLOB API", status: "DEGRADEDPERFORMANCE" },
        { name: "Order Book Websocket", status: "PARTIALOUTAGE" },
        { name: "Perpetuals", status: "MAJOROUTAGE" },
        { name: "Order API", status: "DEGRADEDPERFORMANCE" },
      ],
      T0,
    );
    const { items } = buildStatusItems({ snapshot, signals: quiet, now: T0, connectionMode: "direct" });
    expect(items.map((i) => [i.level, i.id])).toEqual([["incident", "i1"], ["maintenanceLater", "m1"]]);
    expect(items[0]!.parts).toEqual([{ key: "tradingApi" }, { key: "orderBookWs" }]);
    expect(items[0]!.since).toBe(T0);
  });

  it.each([
    ["CLOB WebSocket", { key: "orderBookWs" }],
    ["RTDS", { key: "liveDataWs" }],
    ["Real-time data", { key: "liveDataWs" }],
    ["Data API", { key: "marketData" }],
    ["Polygon RPC", { key: "settlement" }],
    ["Log in", { key: "login" }],
    ["Gamma", { name: "Gamma" }],
  ])("component %s maps to %j", (name, part) => expect(partOf(name)).toEqual(part));

  it.each([
    [1_700_000_000, 1_700_000_000_000],
    [1_700_000_000_000, 1_700_000_000_000],
    ["2026-03-03T14:00:00Z", T0],
    ["soon", null],
    [{}, null],
  ])("time %j reads as %j", (v, t) => expect(statusTime(v)).toBe(t));

  it("a snapshot read 12 minutes ago shows nothing", () => {
    const snapshot = snapshotFromPage(page([], [{ id: "i1", name: "x" }]), null, T0);
    expect(buildStatusItems({ snapshot, signals: quiet, now: T0 + 12 * MIN - 1, connectionMode: "direct" }).items).toHaveLength(1);
    expect(buildStatusItems({ snapshot, signals: quiet, now: T0 + 12 * MIN, connectionMode: "direct" }).items).toHaveLength(0);
  });
});

describe("a maintenance that vanished", () => {
  const running = { id: "m1", name: "Upgrade", status: "INPROGRESS", start: T0 - 10 * MIN, duration: 60 };
  it.each([
    ["100 s after it was seen", 100_000, T0 + 100_000],
    ["51 min after it was seen, its planned end between", 51 * MIN, T0 + 50 * MIN],
  ])("vanished %s: resuming for 2 minutes from its end", (_name, gap, endedAt) => {
    const first = mergeRead(null, snapshotFromPage(page([running]), null, T0), T0);
    const second = mergeRead(first, snapshotFromPage(page([]), null, T0 + gap), T0 + gap);
    const at = (t: number) => buildStatusItems({ snapshot: second, signals: quiet, now: t, connectionMode: "direct" }).items.map((i) => i.level);
    expect([at(T0 + gap), at(endedAt + 2 * MIN - 1), at(endedAt + 2 * MIN)]).toEqual([["resuming"], ["resuming"], []]);
  });

  it("vanished long after its planned end: no resuming", () => {
    const first = mergeRead(null, snapshotFromPage(page([running]), null, T0), T0);
    const second = mergeRead(first, snapshotFromPage(page([]), null, T0 + 60 * MIN), T0 + 60 * MIN);
    expect(second.available && second.ended).toEqual([]);
  });

  it("a completed maintenance whose planned end was a minute ago is resuming", () => {
    const done = { ...running, status: "COMPLETED", start: T0 - 61 * MIN, duration: 60 };
    const s = mergeRead(null, snapshotFromPage(page([done]), null, T0), T0);
    expect(buildStatusItems({ snapshot: s, signals: quiet, now: T0, connectionMode: "direct" }).items.map((i) => [i.level, i.until])).toEqual([
      ["resuming", T0 - MIN + 2 * MIN],
    ]);
  });
});

describe("alerts from what this program saw", () => {
  const rejects = (kind: string, ...ats: number[]) => ats.map((at) => ({ kind: kind as "server", at }));
  it.each([
    ["one server error", rejects("server", T0), T0, []],
    ["two server errors within 3 min", rejects("server", T0, T0 + 2 * MIN), T0 + 2 * MIN, [["orders", "pmStatus.name.orders.server", T0 + 5 * MIN]]],
    ["two server errors 4 min apart", rejects("server", T0, T0 + 4 * MIN), T0 + 4 * MIN, []],
    ["one maintenance refusal", rejects("maintenance", T0), T0 + MIN, [["orders", "pmStatus.name.orders.maintenance", T0 + 3 * MIN]]],
    ["two rate limits", rejects("rateLimit", T0, T0 + 1), T0 + 2, []],
    ["three rate limits", rejects("rateLimit", T0, T0 + 1, T0 + 2), T0 + 2, [["orders", "pmStatus.name.orders.rateLimit", T0 + 2 + 3 * MIN]]],
  ])("%s", (_name, list, now, expected) => {
    const { items } = buildStatusItems({ snapshot: null, signals: { ...quiet, rejects: list }, now, connectionMode: "direct" });
    expect(items.map((i) => [i.id, i.nameKey, i.until])).toEqual(expected);
  });

  it("three reconnects within 5 minutes and a silent book delay the book; a challenge counts only in proxy mode", () => {
    const signals: StatusSignals = { ...quiet, reconnects: [T0, T0 + MIN, T0 + 2 * MIN], rejects: rejects("challenged", T0 + 2 * MIN) };
    const ids = (mode: string, s = signals) => buildStatusItems({ snapshot: null, signals: s, now: T0 + 2 * MIN, connectionMode: mode }).items.map((i) => `${i.id}:${i.nameKey}`);
    expect(ids("direct")).toEqual([`book@${T0}:pmStatus.name.bookReconnecting`]);
    expect(ids("proxy")).toEqual([`book@${T0}:pmStatus.name.bookReconnecting`, `alt@${T0 + 2 * MIN}:pmStatus.name.altChallenged`]);
    expect(ids("direct", { ...quiet, bookSilentSince: T0 + 5 })).toEqual([`book@${T0 + 5}:pmStatus.name.bookSilent`]);
  });
});

describe("the monitor", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
  });
  afterEach(() => vi.useRealTimers());

  it("shows the orders incident two server rejects give, for 3 minutes after the last", () => {
    const m = createVenueStatusMonitor({ store: memoryStore(), isMainWindow: false, read: vi.fn() });
    m.start();
    m.noteReject("server");
    expect(m.getSnapshot().visible).toEqual([]);
    vi.advanceTimersByTime(2 * MIN);
    m.noteReject("server");
    expect(m.getSnapshot().visible.map((i) => i.key)).toEqual(["orders:incident"]);
    vi.advanceTimersByTime(3 * MIN - 1);
    expect(m.getSnapshot().visible).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(m.getSnapshot().visible).toEqual([]);
    m.stop();
  });

  it("turns a dismissed incident into the pill, reopens it, and a new reject reopens it too", () => {
    const store = memoryStore();
    const m = createVenueStatusMonitor({ store, isMainWindow: false, read: vi.fn() });
    m.start();
    m.noteReject("maintenance");
    const incident = m.getSnapshot().visible[0]!;
    m.dismiss(incident);
    expect([m.getSnapshot().visible.length, m.getSnapshot().minimised.map((i) => i.key)]).toEqual([0, ["orders:incident"]]);
    expect(Object.keys(JSON.parse(store.data.get("pmStatusDismissed")!))).toEqual(["orders:incident"]);
    m.reopen();
    expect([m.getSnapshot().visible.length, m.getSnapshot().minimised.length]).toEqual([1, 0]);
    m.dismiss(incident);
    vi.advanceTimersByTime(1_000);
    m.noteReject("maintenance");
    expect([m.getSnapshot().visible.length, m.getSnapshot().minimised.length]).toEqual([1, 0]);
    m.stop();
  });

  it("a dismissed soon-maintenance hides; a running maintenance cannot be dismissed", async () => {
    const store = memoryStore();
    const body = page([
      { id: "a", name: "Now", status: "INPROGRESS", start: T0 - MIN, duration: 30 },
      { id: "b", name: "Soon", start: T0 + 5 * MIN },
    ]);
    const m = createVenueStatusMonitor({ store, isMainWindow: true, read: async () => snapshotFromPage(body, null, Date.now()) });
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    const [running, soon] = m.getSnapshot().visible;
    expect([running!.level, soon!.level]).toEqual(["maintenance", "maintenanceSoon"]);
    m.dismiss(running!);
    m.dismiss(soon!);
    expect(m.getSnapshot().visible.map((i) => i.level)).toEqual(["maintenance"]);
    expect(m.getSnapshot().minimised).toEqual([]);
    m.stop();
  });

  it("follows the main window's reads through the store, and shows resuming after a vanish", async () => {
    const store = memoryStore();
    let maintenances: unknown[] = [{ id: "m1", name: "Upgrade", status: "INPROGRESS", start: T0 - MIN, duration: 60 }];
    const main = createVenueStatusMonitor({ store, isMainWindow: true, read: async () => snapshotFromPage(page(maintenances), null, Date.now()) });
    const other = createVenueStatusMonitor({ store, isMainWindow: false, read: vi.fn() });
    main.start();
    other.start();
    await vi.advanceTimersByTimeAsync(0);
    other.storageChanged("pmStatus");
    expect(other.getSnapshot().visible.map((i) => i.level)).toEqual(["maintenance"]);
    maintenances = [];
    await vi.advanceTimersByTimeAsync(60_000);
    other.storageChanged("pmStatus");
    expect(other.getSnapshot().visible.map((i) => i.level)).toEqual(["resuming"]);
    await vi.advanceTimersByTimeAsync(2 * MIN);
    other.storageChanged("pmStatus");
    expect(other.getSnapshot().visible).toEqual([]);
    main.stop();
    other.stop();
  });

  it("a hidden main window reads only while a market window is open", async () => {
    const read = vi.fn(async () => ({ available: false as const, readAt: Date.now() }));
    let open = false;
    let shown = true;
    const m = createVenueStatusMonitor({ store: memoryStore(), isMainWindow: true, read, visible: () => shown, marketWindowOpen: () => open });
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    shown = false;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(read).toHaveBeenCalledTimes(1);
    open = true;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(read).toHaveBeenCalledTimes(2);
    m.stop();
  });
});

describe("reading the venue's status", () => {
  const ORIGIN = "https://status.example";
  const GATEWAY = "https://gw.example/";
  it.each([
    ["restricted region", { regionRestricted: true, gatewayAllowed: true }, false],
    ["region not open", { regionRestricted: false, gatewayAllowed: false }, false],
    ["open region", { regionRestricted: false, gatewayAllowed: true }, true],
  ])("with the page down, the gateway is asked: %s", async (_name, region, gatewayAsked) => {
    const urls: string[] = [];
    const fetch: StatusFetch = async (url) => {
      urls.push(url);
      return url.startsWith(GATEWAY) ? answer({ available: true, stale: false, incidents: [{ id: "g", name: "G" }] }) : answer(null, 503);
    };
    const s = await readVenueStatus({ pageOrigin: ORIGIN, gatewayBase: GATEWAY, fetch, now: () => T0, ...region });
    expect(urls.some((u) => u === "https://gw.example/status/polymarket")).toBe(gatewayAsked);
    expect(s.available).toBe(gatewayAsked);
    expect(urls.filter((u) => u.startsWith(ORIGIN)).sort()).toEqual([`${ORIGIN}/v3/components.json`, `${ORIGIN}/v3/summary.json`]);
  });

  it("a 451 from the gateway reports the region block and reads as unavailable", async () => {
    const onGeoBlock = vi.fn();
    const fetch: StatusFetch = async (url) => (url.startsWith(GATEWAY) ? answer({}, 451) : answer({}, 500));
    const s = await readVenueStatus({ pageOrigin: ORIGIN, gatewayBase: GATEWAY, regionRestricted: false, gatewayAllowed: true, fetch, onGeoBlock, now: () => T0 });
    expect([s, onGeoBlock.mock.calls]).toEqual([{ available: false, readAt: T0 }, [[451, null]]]);
  });

  it("the page works without its components answer", async () => {
    const fetch: StatusFetch = async (url) => (url.endsWith("summary.json") ? answer(page([], [{ id: 7, name: "  Down  ", status: "identified" }])) : answer(null, 404));
    const s = await readVenueStatus({ pageOrigin: ORIGIN, gatewayBase: GATEWAY, regionRestricted: true, gatewayAllowed: false, fetch, now: () => T0 });
    expect(s.available && [s.source, s.incidents]).toEqual(["page", [{ id: "7", name: "Down", status: "IDENTIFIED", impact: "", started: null }]]);
  });
});
