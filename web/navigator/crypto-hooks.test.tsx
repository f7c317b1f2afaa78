import { expect, test, vi } from "vitest";
import { render, withFakeShell } from "../shell/test-render";
import { withFakeVenue } from "../testing/fake-venue";
import { CRYPTO_COINS, cryptoWindowBounds, cryptoWindowSlug } from "./crypto-markets";
import { resetCryptoCachesForTest, useCryptoWindowEvents } from "./crypto-events";

withFakeShell();
const venue = withFakeVenue();

function Probe({ out }: { out: { v?: ReturnType<typeof useCryptoWindowEvents> } }) {
  out.v = useCryptoWindowEvents({ windowId: "1h" });
  return null;
}

test("the hook reads the current hour's events, and fails visibly only when the read failed and found nothing", async () => {
  resetCryptoCachesForTest();
  const b = cryptoWindowBounds("1h", Date.now());
  const slug = cryptoWindowSlug(CRYPTO_COINS[0]!, "1h", b)!;
  venue.script({ path: "/events", answers: [
    { body: [{ slug, startTime: new Date(b.start).toISOString(), endDate: new Date(b.end).toISOString(), markets: [{ clobTokenIds: ["1", "2"] }] }] },
    { body: [] },
  ] });
  const out: { v?: ReturnType<typeof useCryptoWindowEvents> } = {};
  render(<Probe out={out} />);
  await vi.waitFor(() => expect(out.v!.status).toBe("ready"));
  expect(Object.keys(out.v!.events)).toEqual(["btc"]);
  expect(out.v!.bounds).toEqual(b);
  expect(venue.requestsTo("/events")[0]!.url.searchParams.getAll("slug")).toContain(slug);

  resetCryptoCachesForTest();
  venue.reset();
  venue.script({ path: "/events", answers: [{ status: 500, body: {} }], repeat: true });
  const failed: { v?: ReturnType<typeof useCryptoWindowEvents> } = {};
  render(<Probe out={failed} />);
  await vi.waitFor(() => expect(failed.v!.status).toBe("error"));
});
