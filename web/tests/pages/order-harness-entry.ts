// Order-path fixture: signs in with a key through the trading client, then places and cancels
// orders through the order request layer. Bundled on its own and run inside the real program's
// main window, whose signer commands it calls over the driver's end of the bridge.
import { provideNativeShellForTests, type NativeShell } from "../../platform/shell";
import { makeBetRequests, type BetRequests, type PlaceBetInput, type TradingClientSource } from "../../account/order-requests";
import { rememberV2Tokens } from "../../account/protocol-v2";
import { classifyOrderError, orderErrorText } from "../../account/rejections";
import { createNativeProxySigner, getSignerAddress, type TypedDataTypes } from "../../account/signer-bridge";
import { tradingClient } from "../../account/trading-client";

let requests: BetRequests | undefined;
// The venue client the order layer uses (the trading client shares one per sign-in).
let venueClient: Record<string, unknown> | undefined;

export function attachShell(shell: NativeShell): void {
  provideNativeShellForTests(shell);
}

// Loads the key into the native signer and builds the trading client (credentials derived or
// created). Answers the identity; the credentials stay in the page.
export async function signIn(privateKey: string): Promise<{ signerAddress: string; walletAddress: string; apiKey: string }> {
  const login = await tradingClient.login({ privateKey, signatureType: 0 });
  const made = makeBetRequests(
    { apiCreds: login, walletAddress: login.walletAddress, tradingAuth: login, identityConfirmed: true },
    { tradingClient: tradingClient as unknown as TradingClientSource },
  );
  if (!made) throw new Error("no order layer");
  requests = made;
  const authenticated = await tradingClient.createAuthenticatedClobClient({ apiCreds: login, signatureType: 0, funderAddress: login.funderAddress });
  venueClient = authenticated.client as Record<string, unknown>;
  return { signerAddress: login.signerAddress, walletAddress: login.walletAddress, apiKey: login.apiKey };
}

// Marks a token as one of the venue's second protocol (its orders go to the version-3 exchange).
export function rememberV2Token(tokenId: string): void {
  rememberV2Tokens([tokenId], "v2");
}

// Signs typed data through the native signer's proxy, with and without a domain type entry.
export async function signTyped(domain: Record<string, unknown>, types: TypedDataTypes, value: Record<string, unknown>, domainType: TypedDataTypes[string]) {
  const signer = createNativeProxySigner(await getSignerAddress());
  return [await signer.signTypedData(domain, types, value), await signer._signTypedData(domain, { EIP712Domain: domainType, ...types }, value)];
}

export type Outcome =
  | { ok: true; answer: Record<string, unknown>; ms: number }
  | { ok: false; message: string; code: string | null; friendly: string; ms: number };

export async function place(order: PlaceBetInput): Promise<Outcome> {
  if (!requests) throw new Error("not signed in");
  const started = performance.now();
  try {
    const answer = (await requests.placeBet(order)) as Record<string, unknown>;
    return { ok: true, answer, ms: performance.now() - started };
  } catch (e) {
    return {
      ok: false,
      message: e instanceof Error ? e.message : String(e),
      code: classifyOrderError(e)?.code ?? null,
      friendly: orderErrorText(e),
      ms: performance.now() - started,
    };
  }
}

export function cancelBatch(orderIds: string[]) {
  if (!requests) throw new Error("not signed in");
  return requests.cancelBetsBatch({ orderIds });
}

// The stages of one placement, in the order they are reached, each timed from the one before.
export const PLACE_STAGES = [
  "order layer checks (place call to the venue library's call)",
  "library's order options (to building the order)",
  "order building and hashing (to the signature request)",
  "signature round trip",
  "signed order to its post",
  "post to the HMAC key's import",
  "HMAC key import",
  "HMAC key to signing",
  "HMAC signing",
  "HMAC to the request's send",
] as const;

type Wrapped = { target: Record<string, unknown>; name: string; original: unknown; own: boolean };

// Replaces `target[name]` by a function that notes when it is called (and, with `settled`, when its
// promise settles); the replacements are undone from the list it fills.
function timeCalls(undo: Wrapped[], target: Record<string, unknown> | undefined, name: string, called: () => void, settled?: () => void): void {
  const original = target?.[name];
  if (!target || typeof original !== "function") return;
  undo.push({ target, name, original, own: Object.hasOwn(target, name) });
  target[name] = function (this: unknown, ...args: unknown[]) {
    called();
    const out = (original as (...a: unknown[]) => unknown).apply(this, args);
    if (settled && out instanceof Promise) return out.finally(settled);
    return out;
  };
}

// Times `count` limit orders (after one that warms the caches): from the place call to the order
// request handed to the network (the send of its POST), each signer round trip on its own, and the
// time between the stages of each placement (PLACE_STAGES).
export async function benchPlace(
  tokenId: string,
  count: number,
  shell: NativeShell,
): Promise<{ toSend: number[]; sign: number[]; beforeSign: number[]; afterSign: number[]; bareCall: number[]; stages: number[][] }> {
  if (!requests) throw new Error("not signed in");
  const sign: number[] = [];
  let signStart = 0;
  let signEnd = 0;
  // The moments of the stages of the order being placed, by stage (0: the place call).
  let marks: number[] = [];
  const mark = (i: number) => () => {
    if (marks[i] === undefined) marks[i] = performance.now();
  };
  const undo: Wrapped[] = [];
  timeCalls(undo, venueClient, "createAndPostOrder", mark(1));
  timeCalls(undo, venueClient?.orderBuilder as Record<string, unknown> | undefined, "buildOrder", mark(2));
  timeCalls(undo, venueClient, "postOrder", mark(5));
  const subtle = globalThis.crypto?.subtle as unknown as Record<string, unknown> | undefined;
  timeCalls(undo, subtle, "importKey", mark(6), mark(7));
  timeCalls(undo, subtle, "sign", mark(8), mark(9));
  provideNativeShellForTests({
    label: shell.label,
    call: async (kind, name, args) => {
      if (name !== "signer_sign_hash") return shell.call(kind, name, args);
      signStart = performance.now();
      mark(3)();
      const v = await shell.call(kind, name, args);
      signEnd = performance.now();
      mark(4)();
      sign.push(signEnd - signStart);
      return v;
    },
    listen: (e, h) => shell.listen(e, h),
    unlisten: (e, id) => shell.unlisten(e, id),
  });
  let sentAt = 0;
  const proto = XMLHttpRequest.prototype;
  const open = proto.open;
  const send = proto.send;
  const orderPosts = new WeakSet<XMLHttpRequest>();
  proto.open = function (this: XMLHttpRequest, method: string, url: string | URL, ...rest: unknown[]) {
    if (method.toUpperCase() === "POST" && /\/order$/.test(String(url))) orderPosts.add(this);
    return (open as (...a: unknown[]) => void).call(this, method, url, ...rest);
  } as typeof proto.open;
  proto.send = function (this: XMLHttpRequest, body?: Document | XMLHttpRequestBodyInit | null) {
    if (orderPosts.has(this)) {
      sentAt = performance.now();
      mark(10)();
    }
    return send.call(this, body);
  };
  const toSend: number[] = [];
  const beforeSign: number[] = [];
  const afterSign: number[] = [];
  // The bridge's floor beside each order: one bare command round trip (test builds' echo).
  const bareCall: number[] = [];
  const stages: number[][] = PLACE_STAGES.map(() => []);
  try {
    await requests.placeBet({ tokenId, side: "BUY", price: 0.42, size: 5 });
    sign.length = 0;
    for (let i = 1; i <= count; i++) {
      sentAt = 0;
      const t0 = performance.now();
      marks = [t0];
      await requests.placeBet({ tokenId, side: "BUY", price: 0.42, size: 5 + i });
      if (!sentAt) continue;
      toSend.push(sentAt - t0);
      // A stage the placement did not pass through takes no time.
      for (let s = 1; s <= PLACE_STAGES.length; s++) marks[s] ??= marks[s - 1]!;
      PLACE_STAGES.forEach((_, s) => stages[s]!.push(marks[s + 1]! - marks[s]!));
      beforeSign.push(signStart - t0);
      afterSign.push(sentAt - signEnd);
      const t1 = performance.now();
      await shell.call("cmd", "__qv_test_echo", { n: i });
      bareCall.push(performance.now() - t1);
    }
  } finally {
    for (const { target, name, original, own } of undo.reverse()) {
      if (own) target[name] = original;
      else delete target[name];
    }
    proto.open = open;
    proto.send = send;
    provideNativeShellForTests(shell);
  }
  return { toSend, sign, beforeSign, afterSign, bareCall, stages };
}
