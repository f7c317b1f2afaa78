// A stand-in for the native shell in a plain browser page that trades: the signer commands are
// answered with viem over the key the page loads, the HTTP service is handed to a bridge the test
// provides (the fake venue on loopback), and events go to this page's own listeners. Test use only:
// nothing of it reaches the program's bundles.
import { bytesToHex, hexToBytes } from "viem";
import { privateKeyToAccount, type PrivateKeyAccount } from "viem/accounts";
import { provideNativeShellForTests, type NativeShell, type ShellEvent } from "../../platform/shell";

type Kind = "cmd" | "svc";

export interface BridgedRequest {
  method: string;
  url: string;
  headers: [string, string][];
  body: string | null;
}

export interface BridgedAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  base64: string;
}

export type VenueBridge = (request: BridgedRequest) => Promise<BridgedAnswer>;

export interface TradingShell extends NativeShell {
  // Delivers an event to this page's listeners, as the native side does.
  deliver(event: string, payload: unknown): void;
  // Every call by kind and name; signer calls leave their arguments out (they carry the key).
  readonly calls: { kind: Kind; name: string; args?: unknown }[];
  // Stream-data texts the page asked the native fan-out to send to every window.
  readonly fannedOut: string[];
}

const HEX = /^0x[0-9a-fA-F]*$/;

function bodyText(data: unknown): string | null {
  if (data === null || data === undefined) return null;
  if (typeof data === "string") return data;
  if (Array.isArray(data)) return new TextDecoder().decode(Uint8Array.from(data as number[]));
  throw "http.fetch: unreadable body";
}

export function installTradingShell({ label, bridge }: { label: string; bridge: VenueBridge }): TradingShell {
  const listeners = new Map<string, Map<number, (e: ShellEvent<unknown>) => void>>();
  let nextListener = 1;
  let account: PrivateKeyAccount | null = null;
  const requests = new Map<number, BridgedRequest>();
  const answers = new Map<number, BridgedAnswer>();
  let nextRid = 1;
  const calls: TradingShell["calls"] = [];
  const fannedOut: string[] = [];

  const loaded = (): PrivateKeyAccount => {
    if (!account) throw "no key loaded";
    return account;
  };
  const deliver = (event: string, payload: unknown) => {
    for (const fn of [...(listeners.get(event)?.values() ?? [])]) fn({ event, payload: structuredClone(payload) });
  };

  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    signer_load: ({ privateKey }) => {
      account = privateKeyToAccount(String(privateKey) as `0x${string}`);
      return account.address.toLowerCase();
    },
    signer_preview_address: ({ privateKey }) => privateKeyToAccount(String(privateKey) as `0x${string}`).address.toLowerCase(),
    signer_address: () => loaded().address.toLowerCase(),
    signer_is_loaded: () => account !== null,
    signer_clear: () => void (account = null),
    signer_sign_hash: ({ digestHex }) => {
      if (typeof digestHex !== "string" || !HEX.test(digestHex) || digestHex.length !== 66) throw "signer_sign_hash: not a 32-byte digest";
      return loaded().sign({ hash: digestHex as `0x${string}` });
    },
    signer_sign_personal_message: ({ messageHex }) => {
      if (typeof messageHex !== "string" || !HEX.test(messageHex)) throw "signer_sign_personal_message: not hex";
      return loaded().signMessage({ message: { raw: bytesToHex(hexToBytes(messageHex as `0x${string}`)) } });
    },
    // No other window is open: the fan-out only keeps what it was asked to send.
    emit_polymarket_stream_data: ({ payload }) => void fannedOut.push(String(payload)),
  };

  let title = "";
  const services: Record<string, (args: Record<string, unknown>) => unknown> = {
    "window.title": () => title,
    "window.set_title": ({ title: given }) => void (title = String(given ?? "")),
    "event.emit": ({ event, payload }) => deliver(String(event), payload),
    "event.emit_to": ({ label: to, event, payload }) => (to === label ? deliver(String(event), payload) : undefined),
    "http.fetch": ({ clientConfig }) => {
      const c = clientConfig as { method?: string; url?: string; headers?: [string, string][]; data?: unknown };
      const rid = nextRid++;
      requests.set(rid, { method: String(c.method ?? "GET"), url: String(c.url), headers: c.headers ?? [], body: bodyText(c.data) });
      return rid;
    },
    "http.fetch_send": async ({ rid }) => {
      const request = requests.get(Number(rid));
      if (!request) throw `resource id ${rid} is invalid`;
      requests.delete(Number(rid));
      const answer = await bridge(request);
      answers.set(Number(rid), answer);
      return { status: answer.status, statusText: answer.statusText, url: answer.url, headers: answer.headers, rid };
    },
    "http.fetch_read_body": ({ rid }) => {
      const answer = answers.get(Number(rid));
      if (!answer) throw `resource id ${rid} is invalid`;
      answers.delete(Number(rid));
      return { base64: answer.base64 };
    },
  };

  const shell: TradingShell = {
    label,
    calls,
    fannedOut,
    deliver,
    async call(kind, name, args) {
      const signer = name.startsWith("signer_");
      calls.push(signer ? { kind, name } : { kind, name, args });
      const handler = (kind === "cmd" ? commands : services)[name];
      if (!handler) throw `no answer for ${name}`;
      return handler((args ?? {}) as Record<string, unknown>);
    },
    listen(event, handler) {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return id;
    },
    unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
  };
  provideNativeShellForTests(shell);
  return shell;
}
