// The venue status alerts on screen: the provider every window mounts (it polls only in the main
// window), the main banner with its details, the compact banner of market windows, and the pill
// a minimised incident becomes.
import { createContext, memo, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { getGatewayRegion, noteGatewayGeoBlock, subscribeGatewayRegion, gatewayBaseUrl } from "../account/gateway-region";
import { isStanddownActive } from "../account/order-marks";
import { httpRequest, openExternalUrl } from "../account/venue-http";
import { STATUS_PAGE_ORIGIN } from "../platform/build-settings";
import { getAllWindows } from "../platform/shell";
import { isChartsOrInsightLabel, isMainWindowLabel } from "../shell/constants";
import { WINDOW_LABEL } from "../shell/window-identity";
import { useWindowEvent } from "../account/core-provider";
import { scopedEventName } from "../live/frames";
import { createVenueStatusMonitor, type StatusStore, type StatusView, type VenueStatusMonitor } from "./venue-status-monitor";
import {
  REJECT_KINDS,
  readVenueStatus,
  statusCountdown,
  statusTimeText,
  toneOf,
  type RejectKind,
  type StatusFetch,
  type StatusItem,
} from "./venue-status";

// The venue's public status page (a setting of the build).
export { STATUS_PAGE_ORIGIN };

export interface PolymarketStatusValue {
  items: readonly StatusItem[];
  visible: readonly StatusItem[];
  minimised: readonly StatusItem[];
  dismiss: (item: StatusItem) => void;
  reopen: () => void;
  isMainWindow: boolean;
}

export const PolymarketStatusContext = createContext<PolymarketStatusValue | null>(null);
PolymarketStatusContext.displayName = "PolymarketStatusContext";

export const usePolymarketStatus = (): PolymarketStatusValue | null => useContext(PolymarketStatusContext);

const browserStore: StatusStore = {
  read: (key) => {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  write: (key, text) => window.localStorage.setItem(key, text),
};

const statusFetch: StatusFetch = async (url, init) => {
  const answer = await httpRequest(url, { headers: init.headers, signal: init.signal });
  if (!answer) throw new Error("status read answered nothing");
  return { ok: answer.ok, status: answer.status, json: async () => answer.data };
};

async function marketWindowOpen(): Promise<boolean> {
  const windows = await getAllWindows();
  return windows.some((w) => w.label.includes(":::") && !isChartsOrInsightLabel(w.label));
}

function readConnectionMode(): string {
  try {
    return JSON.parse(window.localStorage.getItem("settings") ?? "null")?.global?.clobConnectionMode === "proxy" ? "proxy" : "direct";
  } catch {
    return "direct";
  }
}

export function makeWindowStatusMonitor(isMainWindow: boolean): VenueStatusMonitor {
  return createVenueStatusMonitor({
    store: browserStore,
    isMainWindow,
    read: () =>
      readVenueStatus({
        pageOrigin: STATUS_PAGE_ORIGIN,
        gatewayBase: gatewayBaseUrl(),
        regionRestricted: getGatewayRegion().region === "restricted",
        gatewayAllowed: getGatewayRegion().region === "open",
        fetch: statusFetch,
        onGeoBlock: (status, code) => noteGatewayGeoBlock(status, { code, source: "status" }),
      }),
    connectionMode: readConnectionMode,
    visible: () => document.visibilityState !== "hidden",
    marketWindowOpen,
    standdownActive: isStanddownActive,
  });
}

export function PolymarketStatusProvider({ children, monitor: given }: { children?: ReactNode; monitor?: VenueStatusMonitor }) {
  const isMainWindow = isMainWindowLabel(WINDOW_LABEL);
  const [monitor] = useState(() => given ?? makeWindowStatusMonitor(isMainWindow));
  useEffect(() => {
    monitor.start();
    const onReject = (e: Event) => {
      const d = (e as CustomEvent<{ kind?: unknown; at?: unknown }>).detail;
      if (d && REJECT_KINDS.includes(d.kind as RejectKind)) monitor.noteReject(d.kind as RejectKind, typeof d.at === "number" ? d.at : Date.now());
    };
    const onBook = (e: Event) => monitor.noteBook((e as CustomEvent<{ since?: unknown }>).detail?.since as number | null);
    const onStanddown = () => monitor.noteStanddown();
    const onStorage = (e: StorageEvent) => monitor.storageChanged(e.key);
    const onVisible = () => {
      if (document.visibilityState !== "hidden") monitor.becameVisible();
    };
    window.addEventListener("pm-status-order-reject", onReject);
    window.addEventListener("pm-status-book", onBook);
    window.addEventListener("pm-standdown-armed", onStanddown);
    window.addEventListener("storage", onStorage);
    document.addEventListener("visibilitychange", onVisible);
    let region = getGatewayRegion().region;
    const stopRegion = subscribeGatewayRegion(() => {
      if (getGatewayRegion().region !== region) {
        region = getGatewayRegion().region;
        monitor.regionChanged();
      }
    });
    return () => {
      monitor.stop();
      stopRegion();
      window.removeEventListener("pm-status-order-reject", onReject);
      window.removeEventListener("pm-status-book", onBook);
      window.removeEventListener("pm-standdown-armed", onStanddown);
      window.removeEventListener("storage", onStorage);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [monitor]);
  useWindowEvent(scopedEventName("stream-reconnecting", () => WINDOW_LABEL), () => monitor.noteReconnect());
  const view: StatusView = useSyncExternalStore(monitor.subscribe, monitor.getSnapshot);
  const value = useMemo<PolymarketStatusValue>(
    () => ({ ...view, dismiss: monitor.dismiss, reopen: monitor.reopen, isMainWindow }),
    [view, monitor, isMainWindow],
  );
  return <PolymarketStatusContext.Provider value={value}>{children}</PolymarketStatusContext.Provider>;
}

// ---- texts -----------------------------------------------------------------------------------------

export function itemName(t: TFunction, item: StatusItem): string {
  return item.nameKey ? t(item.nameKey) : (item.name ?? "");
}

function whenText(t: TFunction, item: StatusItem, at: number, now: number): string {
  const time = statusTimeText(at, now);
  return item.durationMinutes ? `${time} · ${t("pmStatus.duration", { minutes: item.durationMinutes })}` : time;
}

export function itemSentence(t: TFunction, item: StatusItem, now: number): string {
  const when = item.at !== null ? whenText(t, item, item.at, now) : "";
  return t(`pmStatus.text.${item.level}`, { when });
}

export function itemShort(t: TFunction, item: StatusItem, now: number): string {
  const when = item.at !== null ? whenText(t, item, item.at, now) : "";
  return t(`pmStatus.short.${item.level}`, { when });
}

function timeLine(t: TFunction, item: StatusItem, now: number): string {
  if (item.level === "resuming" && item.since !== null) return t("pmStatus.ended", { time: statusTimeText(item.since, now) });
  if (item.level.startsWith("maintenance") && item.level !== "maintenance" && item.at !== null)
    return t("pmStatus.starts", { time: whenText(t, item, item.at, now) });
  if (item.until !== null && item.level === "maintenance") return t("pmStatus.ends", { time: statusTimeText(item.until, now) });
  return item.since !== null ? t("pmStatus.since", { time: statusTimeText(item.since, now) }) : "";
}

const TONE_DOT: Record<string, string> = {
  critical: "bg-red-500 animate-pulse",
  red: "bg-red-500",
  amber: "bg-amber-400",
  info: "bg-sky-400",
};
const TONE_BOX: Record<string, string> = {
  critical: "border-red-500/60 bg-red-950/70",
  red: "border-red-500/50 bg-red-950/60",
  amber: "border-amber-400/50 bg-amber-950/50",
  info: "border-sky-400/40 bg-sky-950/50",
};

function useClock(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, [on]);
  return on ? now : Date.now();
}

const hasCountdown = (item: StatusItem | undefined) => item?.level === "maintenanceSoon" || item?.level === "resuming";

// ---- the main banner --------------------------------------------------------------------------------

export const MainStatusBanner = memo(function MainStatusBanner() {
  const status = usePolymarketStatus();
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const first = status?.visible[0];
  const now = useClock(hasCountdown(first));
  if (!status || !first) return null;
  const tone = toneOf(first.level);
  const more = status.visible.length - 1;
  const dismissible = first.level !== "maintenance";
  return (
    <div role="status" data-testid="venue-status-banner" data-level={first.level} className={`border-b px-3 py-1.5 text-xs text-zinc-100 ${TONE_BOX[tone]}`}>
      <div className="flex items-center gap-2">
        <span aria-label={t("pmStatus.dot")} className={`h-2 w-2 shrink-0 rounded-full ${TONE_DOT[tone]}`} />
        <span className="font-semibold">{t(`pmStatus.label.${first.level}`)}</span>
        <span className="truncate">{itemName(t, first)}</span>
        <span className="truncate text-zinc-300">{itemSentence(t, first, now)}</span>
        {hasCountdown(first) && first.at !== null ? (
          <span data-testid="venue-status-countdown" className="font-mono tabular-nums">{statusCountdown(first.at, now)}</span>
        ) : null}
        <span className="flex-1" />
        {more > 0 ? <span>{t("pmStatus.more", { count: more })}</span> : null}
        <button type="button" className="qv-btn qv-btn--xs qv-btn--ghost" onClick={() => setOpen((o) => !o)}>
          {open ? t("pmStatus.hide") : t("pmStatus.details")}
        </button>
        <button type="button" className="qv-btn qv-btn--xs qv-btn--ghost" onClick={() => void openExternalUrl(STATUS_PAGE_ORIGIN)}>
          {t("pmStatus.statusPage")}
        </button>
        {dismissible ? (
          <button type="button" className="qv-btn qv-btn--xs qv-btn--ghost" onClick={() => status.dismiss(first)}>
            {first.level === "incident" ? t("pmStatus.minimise") : t("pmStatus.dismiss")}
          </button>
        ) : null}
      </div>
      {open ? (
        <div className="mt-1.5 grid grid-cols-[repeat(auto-fill,minmax(220px,1fr))] gap-2">
          {status.visible.map((item) => (
            <div key={item.key} data-testid="venue-status-card" className="rounded border border-white/10 bg-black/30 p-2">
              <div className="flex items-center gap-1.5">
                <span className={`rounded px-1 text-[10px] uppercase ${TONE_BOX[toneOf(item.level)]}`}>{t(`pmStatus.badge.${item.level}`)}</span>
                <span className="truncate font-medium">{itemName(t, item)}</span>
              </div>
              <div className="text-zinc-400">{timeLine(t, item, now)}</div>
              {item.parts.length ? (
                <div className="mt-1 flex flex-wrap items-center gap-1">
                  <span className="text-zinc-400">{t("pmStatus.affects")}</span>
                  {item.parts.map((p) => {
                    const label = "key" in p ? t(`pmStatus.part.${p.key}`) : p.name;
                    return <span key={label} className="rounded bg-white/10 px-1">{label}</span>;
                  })}
                </div>
              ) : null}
              <div className="mt-1 text-[10px] text-zinc-500">{t(`pmStatus.source.${item.source}`)}</div>
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
});

// ---- the compact banner of market windows -------------------------------------------------------------

export const VenueStatusBanner = memo(function VenueStatusBanner() {
  const status = usePolymarketStatus();
  const { t } = useTranslation();
  const first = status?.visible[0];
  if (!status || !first) return null;
  const more = status.visible.length - 1;
  const now = Date.now();
  return (
    <div role="status" data-testid="venue-status-compact" data-level={first.level} className={`flex items-center gap-1.5 border-b px-2 py-0.5 text-[11px] text-zinc-100 ${TONE_BOX[toneOf(first.level)]}`}>
      <span className={`h-1.5 w-1.5 shrink-0 rounded-full ${TONE_DOT[toneOf(first.level)]}`} />
      <span className="font-semibold">{t(`pmStatus.label.${first.level}`)}</span>
      <span className="truncate">{itemShort(t, first, now)}</span>
      {more > 0 ? <span className="text-zinc-300">{t("pmStatus.more", { count: more })}</span> : null}
      <span className="flex-1" />
      {first.level !== "maintenance" ? (
        <button type="button" aria-label={t("pmStatus.dismiss")} title={t("pmStatus.dismiss")} className="qv-btn qv-btn--xs qv-btn--ghost" onClick={() => status.dismiss(first)}>
          ×
        </button>
      ) : null}
    </div>
  );
});

// ---- the pill -----------------------------------------------------------------------------------------------

export const VenueStatusPill = memo(function VenueStatusPill() {
  const status = usePolymarketStatus();
  const { t } = useTranslation();
  const first = status?.minimised[0];
  if (!status || !first) return null;
  const title = `${t("pmStatus.reopen")}: ${t(`pmStatus.label.${first.level}`)} — ${itemName(t, first)}. ${itemSentence(t, first, Date.now())}`;
  return (
    <button
      type="button"
      data-testid="venue-status-pill"
      title={title}
      aria-label={title}
      className="flex h-5 items-center gap-1 rounded-full bg-red-600 px-2 text-[11px] font-semibold text-white"
      onClick={status.reopen}
    >
      <span className="h-1.5 w-1.5 rounded-full bg-white" />
      {t(`pmStatus.badge.${first.level}`)}
    </button>
  );
});
