// Updates: the main window looks for a newer release on a schedule, grades how urgent it is, and on
// request downloads, installs and restarts. The shell's update service does the network and
// signature work; this is the page side.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { checkForUpdate, hasNativeBridge, invoke, relaunch, SKIP_UPDATES, type DownloadEvent, type Update } from "../platform/build-settings";
import { useCore } from "../account/core-provider";
import { useMainWindow } from "./main-window";
import { useOnlineStatus } from "./online-status";
import { APP_LOGO_URL } from "./window-identity";

export const UPDATE_CHECK_INTERVAL_MS = 7_200_000;
export const SEVERITY_REFRESH_MS = 300_000;
const AGED_HOURS = 24;
const CRITICAL_HOURS = 72;
const HOUR_MS = 3_600_000;

export type Severity = "fresh" | "aged" | "critical";
export interface DownloadState {
  status: "idle" | "downloading" | "ready" | "error";
  percent: number;
  message: string;
}

// ---- version texts and manifests -------------------------------------------------------------

function triple(text: unknown): [number, number, number] | null {
  const m = /^(\d+)\.(\d+)\.(\d+)/.exec(String(text ?? "").trim());
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

export function isVersionOlder(a: unknown, b: unknown): boolean {
  const x = triple(a);
  const y = triple(b);
  if (!x || !y) return false;
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i]! < y[i]!;
  return false;
}

export function releaseVersionFromUrl(url: unknown): string | null {
  const m = /\/releases\/download\/v?(\d+\.\d+\.\d+[^/]*)\//i.exec(String(url ?? ""));
  return m ? m[1]! : null;
}

export function isUpdateManifestStale(rawJson: unknown, offered: string, running: string): boolean {
  try {
    const platforms = (rawJson as { platforms?: unknown } | null)?.platforms;
    if (!platforms || typeof platforms !== "object") return false;
    const want = triple(offered)?.join(".");
    for (const entry of Object.values(platforms as Record<string, unknown>)) {
      const url = (entry as { url?: unknown } | null)?.url;
      if (typeof url !== "string") continue;
      const release = releaseVersionFromUrl(url);
      if (!release) continue;
      if (isVersionOlder(release, running) || triple(release)?.join(".") !== want) return true;
    }
    return false;
  } catch {
    return false;
  }
}

type Store = Pick<Storage, "getItem" | "setItem">;

export function updateSeverity(version: string | null, critical: boolean, storage: Store | null, now = Date.now()): Severity {
  if (!version) return "fresh";
  try {
    if (critical || storage?.getItem(`update_critical_${version}`) === "1") return "critical";
    const key = `update_first_seen_${version}`;
    let first = Number(storage?.getItem(key) ?? NaN);
    if (!Number.isFinite(first)) {
      first = now;
      storage?.setItem(key, String(now));
    }
    const hours = (now - first) / HOUR_MS;
    return hours >= CRITICAL_HOURS ? "critical" : hours >= AGED_HOURS ? "aged" : "fresh";
  } catch {
    return critical ? "critical" : "fresh";
  }
}

// ---- provider -------------------------------------------------------------------------------

export interface UpdaterValue {
  hasUpdate: boolean;
  version: string | null;
  currentVersion: string | null;
  severity: Severity;
  isCritical: boolean;
  downloadState: DownloadState;
  installAndRelaunch: () => Promise<void>;
}

export interface UpdaterDeps {
  check: () => Promise<Update | null>;
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  restart: () => Promise<unknown>;
  storage: Store | null;
  enabled: boolean;
}

const defaultDeps = (): UpdaterDeps => ({
  check: checkForUpdate,
  invoke: (c, a) => invoke(c, a),
  restart: relaunch,
  storage: typeof window !== "undefined" ? window.localStorage : null,
  // Outside the desktop program there is no update service to ask.
  enabled: !SKIP_UPDATES && hasNativeBridge(),
});

const UpdaterContext = createContext<UpdaterValue | null>(null);
const IDLE: DownloadState = { status: "idle", percent: 0, message: "" };
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function UpdaterProvider({ children, deps: given }: { children?: ReactNode; deps?: UpdaterDeps }) {
  const deps = useMemo(() => given ?? defaultDeps(), [given]);
  const { isMainWindow } = useMainWindow();
  const { isOnline } = useOnlineStatus();
  const held = useRef<Update | null>(null);
  const checking = useRef(false);
  const installing = useRef(false);
  const critical = useRef(false);
  const [version, setVersion] = useState<string | null>(null);
  const [currentVersion, setCurrentVersion] = useState<string | null>(null);
  const [severity, setSeverity] = useState<Severity>("fresh");
  const [downloadState, setDownloadState] = useState<DownloadState>(IDLE);

  const clear = useCallback(() => {
    const old = held.current;
    held.current = null;
    critical.current = false;
    void old?.close().catch(() => {});
    setVersion(null);
  }, []);

  const check = useCallback(async () => {
    if (!isMainWindow || !deps.enabled || checking.current || installing.current) return;
    checking.current = true;
    try {
      const found = await deps.check();
      if (installing.current) {
        void found?.close().catch(() => {});
        return;
      }
      if (!found) return clear();
      setCurrentVersion(found.currentVersion ?? null);
      if (isUpdateManifestStale(found.rawJson, found.version, found.currentVersion)) {
        void found.close().catch(() => {});
        return clear();
      }
      const flagged = (found.rawJson as { critical?: unknown } | null)?.critical === true;
      if (flagged) deps.storage?.setItem(`update_critical_${found.version}`, "1");
      const old = held.current;
      if (old && old.version === found.version) void found.close().catch(() => {});
      else {
        held.current = found;
        void old?.close().catch(() => {});
      }
      critical.current = flagged;
      setVersion(found.version);
      setSeverity(updateSeverity(found.version, flagged, deps.storage));
    } catch (error) {
      setDownloadState({ status: "error", percent: 0, message: errorText(error) });
    } finally {
      checking.current = false;
    }
  }, [isMainWindow, deps, clear]);

  useEffect(() => {
    if (!isOnline || !isMainWindow || !deps.enabled) return;
    void check();
    const timer = setInterval(() => void check(), UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [isOnline, isMainWindow, deps.enabled, check]);

  useEffect(() => {
    if (!version) return;
    const timer = setInterval(() => {
      setSeverity((s) => (s === "critical" ? s : updateSeverity(version, critical.current, deps.storage)));
    }, SEVERITY_REFRESH_MS);
    return () => clearInterval(timer);
  }, [version, deps.storage]);

  const installAndRelaunch = useCallback(async () => {
    const update = held.current;
    if (installing.current) return;
    // Retry after a failed check: nothing to install, so look again.
    if (!update) {
      setDownloadState(IDLE);
      return check();
    }
    installing.current = true;
    setDownloadState({ status: "downloading", percent: 0, message: "" });
    try {
      let total = 0;
      let received = 0;
      await update.download((e: DownloadEvent) => {
        if (e.event === "Started") {
          total = Number(e.data.contentLength) || 0;
          setDownloadState({ status: "downloading", percent: 0, message: "" });
        } else if (e.event === "Progress") {
          received += Number(e.data.chunkLength) || 0;
          setDownloadState({ status: "downloading", percent: total > 0 ? Math.round((received / total) * 100) : 0, message: "" });
        } else if (e.event === "Finished") setDownloadState({ status: "ready", percent: 100, message: "" });
      });
      await deps.invoke("prepare_updater_install").catch(() => {});
      await update.install();
      await deps.invoke("record_shutdown_intent", { reason: "updater-relaunch" }).catch(() => {});
      await deps.restart();
    } catch (error) {
      setDownloadState({ status: "error", percent: 0, message: errorText(error) });
    } finally {
      installing.current = false;
    }
  }, [deps, check]);

  const value = useMemo<UpdaterValue>(
    () => ({ hasUpdate: version !== null, version, currentVersion, severity, isCritical: severity === "critical", downloadState, installAndRelaunch }),
    [version, currentVersion, severity, downloadState, installAndRelaunch],
  );
  return <UpdaterContext.Provider value={value}>{children}</UpdaterContext.Provider>;
}

export function useUpdater(): UpdaterValue {
  const value = useContext(UpdaterContext);
  if (!value) throw new Error("useUpdater must be used within an UpdaterProvider");
  return value;
}

// ---- the card shown while nobody is signed in ------------------------------------------------

export function UpdateOverlay() {
  const { hasUpdate, version, currentVersion, isCritical, downloadState, installAndRelaunch } = useUpdater();
  const { isLoggedIn } = useCore();
  const [later, setLater] = useState(false);
  const { status, percent, message } = downloadState;
  if (isLoggedIn || later || !(hasUpdate || status === "downloading" || status === "ready" || status === "error")) return null;
  let heading: string;
  let action: string | null = "Install Now";
  if (status === "ready") [heading, action] = [`Restart to apply ${version ?? ""}`.trim(), "Restart Now"];
  else if (status === "downloading") [heading, action] = [`Installing ${version ?? ""}...`, null];
  else if (status === "error") [heading, action] = ["Update failed", "Retry"];
  else heading = `${isCritical ? "Update required" : "Update available"}: ${version}`;
  return (
    <div className="fixed inset-0 z-[100000] flex items-center justify-center bg-black/40" data-testid="update-overlay">
      <div className="w-80 rounded-lg bg-[var(--qv-s1)] p-5 text-center text-[var(--qv-t1)] shadow-xl">
        <img src={APP_LOGO_URL} alt="quorvellan logo" className={`mx-auto mb-2 h-12 w-12 ${status === "downloading" ? "animate-bounce" : ""}`} />
        <h2 className="text-base font-bold" data-testid="update-heading">
          {heading}
        </h2>
        {currentVersion ? <p className="text-xs text-[var(--qv-t2)]">from {currentVersion}</p> : null}
        {status === "downloading" ? (
          <div className="mt-3">
            <div className="h-2 w-full rounded bg-[var(--qv-s3)]">
              <div className="h-2 rounded bg-[var(--qv-acc)]" style={{ width: `${percent}%` }} />
            </div>
            <p className="mt-1 text-xs">{percent}% — please don't close the app.</p>
          </div>
        ) : null}
        {status === "error" ? <p className="mt-2 text-xs text-red-400">{message}</p> : null}
        {action ? (
          <div className="mt-4 flex justify-center gap-2">
            <button type="button" className="qv-btn qv-btn--md" onClick={() => setLater(true)} data-testid="update-later">
              Later
            </button>
            <button type="button" className="qv-btn qv-btn--md qv-btn--solid" onClick={() => void installAndRelaunch()} data-testid="update-action">
              {action}
            </button>
          </div>
        ) : null}
      </div>
    </div>
  );
}
