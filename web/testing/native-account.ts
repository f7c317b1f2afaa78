// The program's account commands inside web unit tests, answering as the native side does: the
// account API request goes to the fake venue with the refresh cookie kept here (never handed to
// the page), and the bearer token lives in a slot of its own.
import type { FakeShell } from "../platform/fake-shell";
import type { FakeVenue } from "./fake-venue";

export interface NativeAccount {
  token: string | null;
  refreshCookie: string | null;
}

export function installNativeAccount(fake: FakeShell, venue: FakeVenue, start: Partial<NativeAccount> = {}): NativeAccount {
  const native: NativeAccount = { token: null, refreshCookie: null, ...start };
  fake.answers.set("quorvellan_api_request", async (raw) => {
    const args = raw as { method: string; url: string; headers: Record<string, string>; body: string | null; includeRefreshCookie: boolean };
    const headers = { ...args.headers };
    if (args.includeRefreshCookie && native.refreshCookie) headers.Cookie = `qv_refresh=${native.refreshCookie}`;
    const answer = await venue.handle({ method: args.method, url: args.url, headers, body: args.body ?? "" });
    const setCookie = answer.headers["set-cookie"];
    const m = setCookie ? /^qv_refresh=([^;]*)/.exec(setCookie) : null;
    if (m) native.refreshCookie = m[1] || null;
    return { status: answer.status, body: answer.body, set_cookie_names: m ? ["qv_refresh"] : [] };
  });
  fake.answers.set("quorvellan_session_get", () => native.token);
  fake.answers.set("quorvellan_session_set", (a) => {
    native.token = (a as { token: string }).token;
    return null;
  });
  fake.answers.set("quorvellan_session_clear", () => {
    native.token = null;
    return null;
  });
  fake.answers.set("quorvellan_refresh_cookie_clear", () => {
    native.refreshCookie = null;
    return null;
  });
  return native;
}
