// The two full-window barriers: the user agreement, which covers every window until its current
// version is accepted, and the notice for a version the remote list blocks on this OS.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { exitProcess, getOsInfo, getVersion, hasNativeBridge, invoke } from "../platform/build-settings";
import { httpRequest, MAKER_SITE_URL, openExternalUrl, RESPONSE_TYPE, USER_AGENT } from "../account/venue-http";
import { BLOCKED_VERSIONS_URL, APP_LOGO_URL } from "./window-identity";
import { useLocalStorage } from "./local-storage";
import { useMainWindow } from "./main-window";
import { useOnlineStatus } from "./online-status";
import {
  ACCEPTED_KEY,
  acceptedAgreementVersion,
  AGREEMENT,
  AGREEMENT_VERSION,
  retryPendingAgreementAcceptance,
  submitAgreementAcceptance,
  type AgreementBlock,
} from "./agreement";
import { checkVersionBlocked } from "./version-block";
import { waitAtMost } from "./window-close";

export const READ_TO_END_PX = 24;
const SHUTDOWN_INTENT_WAIT_MS = 300;


function Block({ block }: { block: AgreementBlock }) {
  switch (block.t) {
    case "h2":
      return <h2 className="mt-4 mb-1 text-base font-bold">{block.text}</h2>;
    case "h3":
      return <h3 className="mt-3 mb-1 text-sm font-bold">{block.text}</h3>;
    case "h4":
      return <h4 className="mt-2 text-sm font-semibold">{block.text}</h4>;
    case "ul":
      return (
        <ul className="mb-2 list-disc pl-5">
          {block.items.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
      );
    default:
      return <p className="mb-2">{block.text}</p>;
  }
}

export function AgreementGate() {
  const [stored, setStored] = useLocalStorage<unknown>(ACCEPTED_KEY, false);
  const [readToEnd, setReadToEnd] = useState(false);
  const [closing, setClosing] = useState(false);
  const body = useRef<HTMLDivElement | null>(null);
  const shown = acceptedAgreementVersion(stored) !== AGREEMENT_VERSION;

  useEffect(() => {
    void retryPendingAgreementAcceptance().catch(() => {});
  }, []);

  const measure = useCallback(() => {
    const el = body.current;
    if (el && el.scrollHeight - el.scrollTop - el.clientHeight < READ_TO_END_PX) setReadToEnd(true);
  }, []);

  useEffect(() => {
    if (!shown) return;
    // The first measure forces the first style and layout: the start-up trace marks it.
    performance.mark("agreement-measure");
    measure();
    performance.mark("agreement-measured");
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [shown, measure]);

  if (!shown) return null;

  const accept = () => {
    const acceptedAt = new Date().toISOString();
    setStored({ version: AGREEMENT_VERSION, acceptedAt });
    void submitAgreementAcceptance({ version: AGREEMENT_VERSION, acceptedAt }).catch(() => {});
  };

  const decline = async () => {
    if (closing) return;
    setClosing(true);
    await waitAtMost(invoke("record_shutdown_intent", { reason: "eula-declined" }), SHUTDOWN_INTENT_WAIT_MS);
    try {
      await exitProcess(0);
    } catch (error) {
      console.error("Exit after EULA decline failed:", error);
      setClosing(false);
    }
  };

  return (
    <div className="fixed inset-0 z-[20000] flex items-center justify-center bg-black/70" data-testid="agreement-gate">
      {/* No drop shadow: on the dimmed backdrop it hardly shows, and painting a blurred shadow of
          this size in software took the first frame of a first start tens of milliseconds. */}
      <div role="dialog" aria-modal="true" aria-labelledby="agreement-title" className="flex max-h-[86vh] w-full max-w-[768px] flex-col rounded-lg bg-[var(--qv-s1)] text-[var(--qv-t1)]">
        <h1 id="agreement-title" className="border-b border-[var(--qv-s3)] p-4 text-lg font-bold">
          {AGREEMENT.title}
        </h1>
        <div ref={body} onScroll={measure} className="min-h-0 flex-1 overflow-y-auto p-4 text-sm" data-testid="agreement-body">
          {AGREEMENT.blocks.map((b, i) => (
            <Block key={i} block={b} />
          ))}
        </div>
        <div className="flex items-center gap-2 border-t border-[var(--qv-s3)] p-3">
          <p className="flex-1 text-xs text-[var(--qv-t2)]" data-testid="agreement-footer">
            {readToEnd ? "You must accept these terms to use Quorvellan Polymarket." : "Scroll to the end to continue."}
          </p>
          <button type="button" className="qv-btn qv-btn--md" disabled={closing} onClick={() => void decline()} data-testid="agreement-decline">
            {closing ? "Closing…" : "Decline and exit"}
          </button>
          <button type="button" className="qv-btn qv-btn--md qv-btn--solid" disabled={!readToEnd} onClick={accept} data-testid="agreement-accept">
            I accept
          </button>
        </div>
      </div>
    </div>
  );
}

// ---- the running version ---------------------------------------------------------------------------

interface AppProperties {
  currentVersion: string | null;
}

const AppPropertiesContext = createContext<AppProperties | null>(null);

export function AppPropertiesProvider({ children }: { children?: ReactNode }) {
  const [currentVersion, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!hasNativeBridge()) return;
    let gone = false;
    getVersion()
      .then((v) => !gone && setVersion(String(v)))
      .catch((e) => console.error("Failed to fetch the version:", e));
    return () => {
      gone = true;
    };
  }, []);
  return <AppPropertiesContext.Provider value={{ currentVersion }}>{children}</AppPropertiesContext.Provider>;
}

export function useAppProperties(): AppProperties {
  const value = useContext(AppPropertiesContext);
  if (!value) throw new Error("useAppProperties must be used within a AppPropertiesProvider");
  return value;
}

// ---- blocked versions ------------------------------------------------------------------------------

const fetchBlockedList = async () => {
  const answer = await httpRequest(BLOCKED_VERSIONS_URL, {
    method: "GET",
    headers: { Accept: "application/json", "Content-Type": "application/json", "User-Agent": USER_AGENT },
    responseType: RESPONSE_TYPE.JSON,
  });
  return answer ? { ok: answer.ok, data: answer.data } : undefined;
};

export function VersionBlockNotice() {
  const { isMainWindow } = useMainWindow();
  const { currentVersion } = useAppProperties();
  const { isOnline } = useOnlineStatus();
  const [allowed, setAllowed] = useLocalStorage<boolean>("va", true);

  useEffect(() => {
    if (isMainWindow) setAllowed(true);
  }, [isMainWindow, setAllowed]);

  useEffect(() => {
    if (!isOnline || !currentVersion) return;
    let gone = false;
    void checkVersionBlocked(currentVersion, { osInfo: getOsInfo, fetchList: fetchBlockedList }).then((blocked) => {
      if (!gone && blocked === true) setAllowed(false);
    });
    return () => {
      gone = true;
    };
  }, [isOnline, currentVersion, setAllowed]);

  if (allowed !== false) return null;
  return (
    <div className="fixed inset-0 z-[10000] flex flex-col items-center justify-center gap-3 bg-yellow-300 p-6 text-center text-black" data-testid="version-blocked">
      <div className="relative">
        <img src={APP_LOGO_URL} alt="" className="h-20 w-20" />
        <span className="absolute -top-1 -right-1 flex h-6 w-6 items-center justify-center rounded-full bg-red-600 font-bold text-white">!</span>
      </div>
      <h1 className="text-2xl font-bold">⚠️ Version not allowed! ⚠️</h1>
      <p>Sorry but this version is not allowed, please update the software.</p>
      <p>
        Any question, contact us{" "}
        <button type="button" className="underline" onClick={() => void openExternalUrl(MAKER_SITE_URL).catch(() => {})}>
          through the website
        </button>
      </p>
      <p>
        your current version is <b>{currentVersion}</b>
      </p>
    </div>
  );
}
