// The user agreement carried with the program, its plain text and digest, and the record of an
// acceptance sent to the maker's account API (queued in local storage while it cannot be sent).
import { accountApiRequest } from "../account/account-api";
import { AGREEMENT } from "./agreement-text";

export { AGREEMENT };
export const AGREEMENT_VERSION: string = AGREEMENT.version;
export const APP_VERSION = "2.0.51";
export const ACCEPTED_KEY = "acceptedTiC";
export const PENDING_KEY = "pendingEulaAcceptance";
export const ACCEPTANCE_PATH = "/legal/eula-acceptance";

export type AgreementBlock = { t: "h2" | "h3" | "h4" | "p"; text: string } | { t: "ul"; items: string[] };

export interface Agreement {
  title: string;
  version: string;
  blocks: readonly AgreementBlock[];
}

export function agreementPlainText(agreement: Agreement = AGREEMENT): string {
  const lines: string[] = [agreement.title.toUpperCase(), ""];
  for (const b of agreement.blocks) {
    if (b.t === "h2" || b.t === "h3") lines.push("", b.text.toUpperCase(), "");
    else if (b.t === "h4") lines.push("", b.text);
    else if (b.t === "ul") {
      for (const item of b.items) lines.push(`  - ${item}`);
      lines.push("");
    } else lines.push(b.text, "");
  }
  const joined = lines.join("\r\n").replace(/(?:\r\n){3,}/g, "\r\n\r\n");
  return `${joined.replace(/(?:\r\n)+$/, "")}\r\n`;
}

export async function agreementTextDigest(agreement: Agreement = AGREEMENT): Promise<string | null> {
  try {
    const subtle = globalThis.crypto?.subtle;
    if (!subtle) return null;
    const hash = await subtle.digest("SHA-256", new TextEncoder().encode(agreementPlainText(agreement)));
    return [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, "0")).join("");
  } catch {
    return null;
  }
}

// The version the stored acceptance names: true is the oldest form, "1.0".
export function acceptedAgreementVersion(stored: unknown): string | null {
  if (stored === true) return "1.0";
  if (typeof stored === "string") return stored;
  if (stored && typeof stored === "object" && typeof (stored as { version?: unknown }).version === "string")
    return (stored as { version: string }).version;
  return null;
}

export interface AcceptanceRecord {
  version: string;
  textSha256: string | null;
  acceptedAt: string;
  appVersion: string;
}

type Request = (path: string, options: { method: string; body: string }) => Promise<unknown>;

export interface AcceptanceDeps {
  request: Request;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
}

const defaultDeps = (): AcceptanceDeps => ({
  request: (path, options) => accountApiRequest(path, options),
  storage: typeof window !== "undefined" ? window.localStorage : null,
});

function store(deps: AcceptanceDeps, record: AcceptanceRecord | null): void {
  try {
    if (record) deps.storage?.setItem(PENDING_KEY, JSON.stringify(record));
    else deps.storage?.removeItem(PENDING_KEY);
  } catch {
    // storage refused: the record is sent again at the next acceptance
  }
}

function readPending(deps: AcceptanceDeps): AcceptanceRecord | null {
  try {
    const v = JSON.parse(deps.storage?.getItem(PENDING_KEY) ?? "null");
    return v && typeof v === "object" && typeof v.version === "string" ? (v as AcceptanceRecord) : null;
  } catch {
    return null;
  }
}

const send = async (deps: AcceptanceDeps, record: AcceptanceRecord) => {
  await deps.request(ACCEPTANCE_PATH, { method: "POST", body: JSON.stringify(record) });
};

export async function submitAgreementAcceptance(
  { version = AGREEMENT_VERSION, acceptedAt = new Date().toISOString() }: { version?: string; acceptedAt?: string } = {},
  deps: AcceptanceDeps = defaultDeps(),
): Promise<{ sent: true } | { sent: false; queued: true }> {
  const record: AcceptanceRecord = { version, textSha256: await agreementTextDigest(), acceptedAt, appVersion: APP_VERSION };
  try {
    await send(deps, record);
    store(deps, null);
    return { sent: true };
  } catch {
    store(deps, record);
    return { sent: false, queued: true };
  }
}

export async function retryPendingAgreementAcceptance(
  deps: AcceptanceDeps = defaultDeps(),
): Promise<{ sent: true } | { sent: false; nothingPending: true } | { sent: false; stillQueued: true }> {
  const record = readPending(deps);
  if (!record) return { sent: false, nothingPending: true };
  try {
    await send(deps, record);
    store(deps, null);
    return { sent: true };
  } catch {
    return { sent: false, stillQueued: true };
  }
}
