import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent } from "../platform/shell";
import { MainWindowContext, type MainWindowValue } from "./main-window";
import { act, cleanup, render } from "./test-render";
import {
  isUpdateManifestStale,
  releaseVersionFromUrl,
  UPDATE_CHECK_INTERVAL_MS,
  UpdaterProvider,
  updateSeverity,
  useUpdater,
  type UpdaterDeps,
  type UpdaterValue,
} from "./updater";

const memory = () => {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
};

describe("grading and manifests", () => {
  it.each([
    [23, false, "fresh"],
    [24, false, "aged"],
    [72, false, "critical"],
    [0, true, "critical"],
  ])("first seen %i hours ago, flagged %s -> %s", (hours, flagged, want) => {
    const storage = memory();
    const t0 = 1_000_000_000;
    updateSeverity("2.0.52", false, storage, t0);
    expect(updateSeverity("2.0.52", flagged, storage, t0 + hours * 3_600_000)).toBe(want);
  });

  it("keeps a version critical once it was seen flagged", () => {
    const storage = memory();
    storage.setItem("update_critical_2.0.52", "1");
    expect(updateSeverity("2.0.52", false, storage)).toBe("critical");
    expect(updateSeverity(null, true, storage)).toBe("fresh");
  });

  const manifest = (url: string) => ({ platforms: { "linux-x86_64": { url, signature: "s" } } });
  it.each([
    ["https://h/releases/download/v2.0.52/app.tar.gz", "2.0.52", false],
    ["https://h/releases/download/v2.0.50/app.tar.gz", "2.0.50", true],
    ["https://h/releases/download/2.0.53/app.tar.gz", "2.0.52", true],
    ["https://h/other/app.tar.gz", "2.0.52", false],
  ])("%s offered as %s is stale: %s", (url, offered, stale) => {
    expect(isUpdateManifestStale(manifest(url), offered, "2.0.51")).toBe(stale);
  });

  it("reads the release from a download address", () => {
    expect(releaseVersionFromUrl("https://x/RELEASES/DOWNLOAD/V2.1.0-beta/a")).toBe("2.1.0-beta");
    expect(releaseVersionFromUrl("https://x/releases/download/latest/a")).toBeNull();
    expect(isUpdateManifestStale({ critical: true }, "2.0.52", "2.0.51")).toBe(false);
  });
});

describe("UpdaterProvider", () => {
  let value: UpdaterValue;
  let online = true;
  function Probe() {
    value = useUpdater();
    return null;
  }
  const identity = (isMainWindow: boolean): MainWindowValue => ({
    isMainWindow,
    isMarketUndockWindow: false,
    alwaysOnTop: false,
    setAlwaysOnTop: () => {},
    currentWindow: isMainWindow ? "main" : "0x1:::marketView",
  });
  const handle = (version: string, events: DownloadEvent[] = [], raw: Record<string, unknown> = {}) => {
    const h = {
      rid: 1,
      version,
      currentVersion: "2.0.51",
      date: null,
      body: null,
      rawJson: raw,
      closed: 0,
      download: vi.fn(async (on?: (e: DownloadEvent) => void) => events.forEach((e) => on?.(e))),
      install: vi.fn(async () => {}),
      downloadAndInstall: vi.fn(),
      close: vi.fn(async () => void h.closed++),
    };
    return h;
  };
  let deps: UpdaterDeps;
  let order: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    online = true;
    vi.spyOn(navigator, "onLine", "get").mockImplementation(() => online);
    order = [];
    deps = {
      check: vi.fn(async () => null),
      invoke: vi.fn(async (c: string, a?: Record<string, unknown>) => void order.push(a ? `${c}:${String(a.reason)}` : c)),
      restart: vi.fn(async () => void order.push("restart")),
      storage: memory(),
      enabled: true,
    };
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const mount = (main = true) =>
    render(
      <MainWindowContext.Provider value={identity(main)}>
        <UpdaterProvider deps={deps}>
          <Probe />
        </UpdaterProvider>
      </MainWindowContext.Provider>,
    );

  it("checks at mount and every two hours in the main window only, keeping a handle of the same version", async () => {
    const first = handle("2.0.52");
    const again = handle("2.0.52");
    deps.check = vi.fn().mockResolvedValueOnce(first).mockResolvedValueOnce(again);
    mount(false);
    await act(async () => {});
    expect(deps.check).not.toHaveBeenCalled();
    cleanup();
    mount();
    await act(async () => {});
    expect([value.hasUpdate, value.version, value.severity]).toEqual([true, "2.0.52", "fresh"]);
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS));
    expect(deps.check).toHaveBeenCalledTimes(2);
    expect([first.closed, again.closed]).toEqual([0, 1]);
  });

  it("stops checking while offline and checks at once when back online", async () => {
    mount();
    await act(async () => {});
    online = false;
    await act(async () => void window.dispatchEvent(new Event("offline")));
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS * 2));
    expect(deps.check).toHaveBeenCalledTimes(1);
    online = true;
    await act(async () => void window.dispatchEvent(new Event("online")));
    expect(deps.check).toHaveBeenCalledTimes(2);
  });

  it("shows 0 % without a content length until finished, then prepares, installs, records and restarts", async () => {
    const h = handle("2.0.52");
    let finish: () => void = () => {};
    h.download.mockImplementation(async (on) => {
      on?.({ event: "Started", data: { contentLength: null } });
      on?.({ event: "Progress", data: { chunkLength: 500 } });
      await new Promise<void>((r) => (finish = r));
      on?.({ event: "Finished", data: {} });
    });
    h.install.mockImplementation(async () => void order.push("install"));
    deps.check = vi.fn(async () => h);
    mount();
    await act(async () => {});
    let run: Promise<void> = Promise.resolve();
    await act(async () => void (run = value.installAndRelaunch()));
    expect(value.downloadState).toEqual({ status: "downloading", percent: 0, message: "" });
    await act(async () => {
      finish();
      await run;
    });
    expect(value.downloadState).toEqual({ status: "ready", percent: 100, message: "" });
    expect(order).toEqual(["prepare_updater_install", "install", "record_shutdown_intent:updater-relaunch", "restart"]);
  });

  it("counts progress against the content length", async () => {
    const h = handle("2.0.52");
    deps.check = vi.fn(async () => h);
    mount();
    await act(async () => {});
    let settle: () => void = () => {};
    h.download.mockImplementationOnce(async (on) => {
      on?.({ event: "Started", data: { contentLength: 1000 } });
      on?.({ event: "Progress", data: { chunkLength: 250 } });
      await new Promise<void>((r) => (settle = r));
      throw new Error("connection reset");
    });
    let run: Promise<void> = Promise.resolve();
    await act(async () => void (run = value.installAndRelaunch()));
    expect(value.downloadState).toEqual({ status: "downloading", percent: 25, message: "" });
    await act(async () => {
      settle();
      await run;
    });
    expect(value.downloadState).toEqual({ status: "error", percent: 0, message: "connection reset" });
  });

  it("shows a failed install as an error, and a critical manifest as critical", async () => {
    const h = handle("2.0.52", [], { critical: true });
    h.install.mockRejectedValue(new Error("bad signature"));
    deps.check = vi.fn(async () => h);
    mount();
    await act(async () => {});
    expect(value.isCritical).toBe(true);
    await act(() => value.installAndRelaunch());
    expect(value.downloadState).toEqual({ status: "error", percent: 0, message: "bad signature" });
    expect(deps.restart).not.toHaveBeenCalled();
  });
});
