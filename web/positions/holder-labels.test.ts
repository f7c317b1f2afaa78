import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createHolderLabelStore, HOLDER_LABELS_EVENT, type LabelBus } from "./holder-labels";
import { installFakeShell, type FakeShell } from "../platform/fake-shell";
import { holderLabelStore, resetHolderLabelStoreForTests } from "./holder-labels-window";

beforeEach(() => vi.useFakeTimers({ now: 1_700_000_000_000 }));
afterEach(() => vi.useRealTimers());

function world(fileText: string | null = null) {
  const disk = { text: fileText, writes: [] as string[], folder: fileText !== null, failRead: false };
  const handlers = new Set<(p: unknown) => void>();
  const bus: LabelBus & { sent: unknown[] } = {
    sent: [],
    async emit(_e, payload) {
      bus.sent.push(payload);
      handlers.forEach((h) => h(payload));
    },
    async listen(_e, h) {
      handlers.add(h);
      return () => handlers.delete(h);
    },
  };
  const files = {
    read: async () => {
      if (disk.failRead) throw new Error("unreadable");
      return disk.text;
    },
    write: async (t: string) => {
      if (!disk.folder) throw new Error("no folder");
      disk.text = t;
      disk.writes.push(t);
    },
    makeFolder: async () => void (disk.folder = true),
  };
  return { disk, bus, files, store: () => createHolderLabelStore({ files, bus }) };
}

describe("holder labels", () => {
  it("key wallets in lower case, keep the earlier name, and drop an entry for an unknown id", async () => {
    const w = world();
    const s = w.store();
    const heard: Array<string | undefined> = [];
    s.subscribe((k) => heard.push(k));
    s.set("  0xABC ", "blue", "Whale");
    vi.setSystemTime(1_700_000_000_500);
    s.set("0xabc", "amber");
    expect(s.snapshot()).toEqual({ "0xabc": { label: "amber", name: "Whale", ts: 1_700_000_000_500 } });
    s.set("0xAbC", "purple");
    expect([s.get("0xabc"), s.snapshot(), heard]).toEqual([null, {}, ["0xabc", "0xabc", "0xabc"]]);
    s.set("   ", "blue");
    expect(s.version()).toBe(3);
    // Every change went to the other windows as the whole map, with this window's id.
    expect(w.bus.sent.map((p) => (p as { from: string }).from === s.instanceId)).toEqual([true, true, true]);
  });

  it("saves the whole map 500 ms after the last change, making the folder when the first write fails", async () => {
    const w = world();
    const s = w.store();
    s.set("0xa", "pink", "A");
    await vi.advanceTimersByTimeAsync(400);
    s.set("0xb", "blue", "B");
    await vi.advanceTimersByTimeAsync(499);
    expect(w.disk.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(w.disk.writes.length).toBe(1);
    expect(JSON.parse(w.disk.text!)).toEqual({ version: 1, labels: s.snapshot() });
  });

  it("merges a late load under the labels set meanwhile, and ignores an unreadable file", async () => {
    const file = JSON.stringify({ version: 1, labels: { "0xa": { label: "blue", name: "file", ts: 1 }, "0xb": { label: "pink", name: "", ts: 1 } } });
    const w = world(file);
    const s = w.store();
    s.set("0xA", "amber", "mine");
    await s.start();
    expect([s.loaded(), s.get("0xa"), s.get("0xb")]).toEqual([true, "amber", "pink"]);
    const broken = world("{not json");
    const t = broken.store();
    await t.start();
    expect([t.loaded(), t.snapshot()]).toEqual([true, {}]);
  });

  it("takes another window's update wholesale, saves it, and ignores its own or malformed ones", async () => {
    const w = world();
    const s = w.store();
    await s.start();
    s.set("0xmine", "blue");
    const before = s.version();
    const deliver = (payload: unknown) => (w.bus as unknown as { emit: (e: string, p: unknown) => Promise<void> }).emit(HOLDER_LABELS_EVENT, payload);
    for (const bad of ["", "{", JSON.stringify({ from: s.instanceId, labels: {} }), { from: "other" }, { from: "other", labels: [] }, null])
      await deliver(bad);
    expect(s.version()).toBe(before);
    await deliver(JSON.stringify({ from: "other", labels: { "0xtheirs": { label: "pink", name: "", ts: 2 } } }));
    expect(s.snapshot()).toEqual({ "0xtheirs": { label: "pink", name: "", ts: 2 } });
    await vi.advanceTimersByTimeAsync(500);
    expect(JSON.parse(w.disk.text!).labels).toEqual({ "0xtheirs": { label: "pink", name: "", ts: 2 } });
  });
});

describe("the window's label store", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell("m1::::marketInsightView::::all");
    resetHolderLabelStoreForTests();
  });
  afterEach(() => shell.remove());

  it("reads and writes holder-labels.json in the local-data folder through the file service", async () => {
    shell.answers.set("fs.exists", () => true);
    shell.answers.set("fs.read_text_file", () => JSON.stringify({ version: 1, labels: { "0xa": { label: "blue", name: "", ts: 1 } } }));
    let writes = 0;
    shell.answers.set("fs.write_text_file", () => {
      if (++writes === 1) throw "failed to write: No such file or directory";
      return null;
    });
    shell.answers.set("path.resolve_directory", () => "/home/u/.local/share/com.quorvellan.polymarket");
    shell.answers.set("fs.mkdir", () => null);
    const s = holderLabelStore();
    await s.start();
    expect(s.get("0xA")).toBe("blue");
    s.set("0xb", "pink");
    await vi.advanceTimersByTimeAsync(500);
    const fsCalls = shell.calls.filter((c) => c.name.startsWith("fs.") || c.name === "event.emit" || c.name === "path.resolve_directory");
    expect(fsCalls.map((c) => c.name)).toEqual([
      "fs.exists", "fs.read_text_file", "event.emit", "fs.write_text_file", "path.resolve_directory", "fs.mkdir", "fs.write_text_file",
    ]);
    expect(fsCalls[1]!.args).toEqual({ path: "holder-labels.json", options: { baseDir: "AppLocalData" } });
    expect(fsCalls[5]!.args).toEqual({ path: "/home/u/.local/share/com.quorvellan.polymarket", options: { recursive: true } });
    expect(JSON.parse((fsCalls[6]!.args as { data: string }).data).labels["0xb"].label).toBe("pink");
  });
});
