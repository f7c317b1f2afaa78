// A funded account on the fake venue, and signing in to it in the real program.
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { addTrader } from "../../fakes/venue/rest/account.mjs";
import { setBalance } from "../../fakes/venue/rest/chain-rpc.mjs";

const webRequire = createRequire(resolve(import.meta.dirname, "../../../web/package.json"));

// A key whose funded Safe the fake chain knows, so the sign-in finds its account.
export const TEST_KEY = "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d";
export const NEW_COLLATERAL_TOKEN = "0xC011a7E12a19f7B1f670d46F03B03f3342E82DFB";

// Funds the key's Safe on the venue (`balance` in the collateral's base units) and makes it a
// known trader; resolves its address and Safe.
export async function fundAccount(venue, key = TEST_KEY, { balance = "5000000", nickname = "ann" } = {}) {
  const { privateKeyToAccount } = await import(webRequire.resolve("viem/accounts"));
  const relayer = webRequire("@polymarket/builder-relayer-client");
  const config = webRequire("@polymarket/builder-relayer-client/dist/config").getContractConfig(137);
  const address = privateKeyToAccount(key).address.toLowerCase();
  const safe = relayer.deriveSafe(address, config.SafeContracts.SafeFactory).toLowerCase();
  setBalance(venue, NEW_COLLATERAL_TOKEN, safe, balance);
  addTrader(venue, safe, { nickname, public_id: `p-${nickname}`, confirmed: true });
  return { address, safe };
}

// Types the key into the sign-in screen, waits for the account to be found and submits; resolves
// once the main window shows its start route.
export async function signIn(s, key = TEST_KEY) {
  await s.waitFor(() => !!document.querySelector('[data-testid="sign-in-key"]'), { timeout: 30_000 });
  await s.typeInto("sign-in-key", key);
  await s.waitFor(() => /Found your account/.test(document.querySelector('[data-testid="sign-in-detection"]')?.textContent ?? ""), { timeout: 20_000 });
  await s.waitFor(() => document.querySelector('[data-testid="sign-in-submit"]')?.disabled === false, { timeout: 10_000 });
  await s.execute(() => (document.querySelector('[data-testid="sign-in-submit"]').click(), true));
  await s.waitFor(() => !document.querySelector('[data-testid="sign-in-screen"]') && !!document.querySelector('[data-route="/"]'), { timeout: 60_000 });
}

// Records the current terms as accepted, as a returning user has them, so the agreement screen
// does not cover the page later on.
export async function acceptAgreement(s) {
  await s.execute(() => void localStorage.setItem("acceptedTiC", JSON.stringify({ version: "2.1", acceptedAt: new Date().toISOString() })));
  await s.service("event.emit", { event: "local-storage-update", payload: { key: "acceptedTiC", value: { version: "2.1" }, origin: "driver" } });
}
