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
  await tradingClient.createAuthenticatedClobClient({ apiCreds: login, signatureType: 0, funderAddress: login.funderAddress });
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

// Times `count` limit orders (after one that warms the caches): from the place call to the order
// request handed to the network (the send of its POST), and each signer round trip on its own.
export async function benchPlace(
  tokenId: string,
  count: number,
  shell: NativeShell,
): Promise<{ toSend: number[]; sign: number[]; beforeSign: number[]; afterSign: number[]; bareCall: number[] }> {
  if (!requests) throw new Error("not signed in");
  const sign: number[] = [];
  let signStart = 0;
  let signEnd = 0;
  provideNativeShellForTests({
    label: shell.label,
    call: async (kind, name, args) => {
      if (name !== "signer_sign_hash") return shell.call(kind, name, args);
      signStart = performance.now();
      const v = await shell.call(kind, name, args);
      signEnd = performance.now();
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
    if (orderPosts.has(this)) sentAt = performance.now();
    return send.call(this, body);
  };
  const toSend: number[] = [];
  const beforeSign: number[] = [];
  const afterSign: number[] = [];
  // The bridge's floor beside each order: one bare command round trip (test builds' echo).
  const bareCall: number[] = [];
  try {
    await requests.placeBet({ tokenId, side: "BUY", price: 0.42, size: 5 });
    sign.length = 0;
    for (let i = 1; i <= count; i++) {
      sentAt = 0;
      const t0 = performance.now();
      await requests.placeBet({ tokenId, side: "BUY", price: 0.42, size: 5 + i });
      if (!sentAt) continue;
      toSend.push(sentAt - t0);
      beforeSign.push(signStart - t0);
      afterSign.push(sentAt - signEnd);
      const t1 = performance.now();
      await shell.call("cmd", "__qv_test_echo", { n: i });
      bareCall.push(performance.now() - t1);
    }
  } finally {
    proto.open = open;
    proto.send = send;
    provideNativeShellForTests(shell);
  }
  return { toSend, sign, beforeSign, afterSign, bareCall };
}
