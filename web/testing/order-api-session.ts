// The start of a test against the fake order API: the order library loaded, the venue reset, a
// fake shell whose signer commands sign with the test key, and the trading client's page-wide
// state forgotten.
import type { PrivateKeyAccount } from "viem/accounts";
import { resetKnownV2TokensForTest } from "../account/protocol-v2";
import { resetRateLimitCooldownForTest } from "../account/rate-limit-cooldown";
import { resetTradingClientForTest } from "../account/trading-client";
import { loadOrderClientLibrary } from "../account/venue-libraries";
import { installFakeShell, type FakeShell } from "../platform/fake-shell";
import type { FakeVenue } from "./fake-venue";

export async function startOrderApiTest(venue: FakeVenue, account: PrivateKeyAccount): Promise<FakeShell> {
  await loadOrderClientLibrary();
  venue.reset();
  const shell = installFakeShell("main");
  const signer = account.address.toLowerCase();
  shell.answers.set("signer_load", () => signer);
  shell.answers.set("signer_address", () => signer);
  shell.answers.set("signer_sign_hash", (a) => account.sign({ hash: (a as { digestHex: `0x${string}` }).digestHex }));
  shell.answers.set("event.emit", () => null);
  resetTradingClientForTest();
  resetKnownV2TokensForTest();
  resetRateLimitCooldownForTest();
  return shell;
}
