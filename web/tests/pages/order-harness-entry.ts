// Order-path fixture: signs in with a key through the trading client, then places and cancels
// orders through the order request layer. Bundled on its own and run inside the real program's
// main window, whose signer commands it calls over the driver's end of the bridge.
import { provideNativeShellForTests, type NativeShell } from "../../platform/shell";
import { makeBetRequests, type BetRequests, type PlaceBetInput, type TradingClientSource } from "../../account/order-requests";
import { classifyOrderError, orderErrorText } from "../../account/rejections";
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
