import { describe, expect, it } from "vitest";
import { classifySignInError, signInErrorMessage } from "./sign-in-errors";
import { describeBlockPage, extractErrorFacts, looksLikeHtmlBlockPage } from "./error-facts";

const PAGE = "<div>x</div><span>y</span><h1>Attention Required! | Cloudflare</h1> Ray ID: <strong class='x'>8a1b2c3d4e5f6a7b</strong><";

describe("sign-in error classes", () => {
  it.each<[string, unknown, string | null]>([
    ["403 by status alone", { message: "nope", status: 403 }, "GEO_BLOCKED"],
    ["no signer", "No signer loaded; call signer_load first", "NO_SIGNER"],
    ["main-window guard", "Restricted to main window", "SIGNER_BLOCKED"],
    ["bad key", "Invalid private key format. Expected 0x followed by 64 hex characters.", "BAD_KEY"],
    ["503 from the venue", { message: "busy", status: 503 }, "SERVICE_UNAVAILABLE"],
    ["credentials", "Failed to create Polymarket API credentials.", "CREDENTIALS"],
    ["time-out", "Sign-in timed out after 20 s", "NETWORK"],
    ["451 page classifies by the table", { message: PAGE, status: 451 }, "GEO_BLOCKED"],
    ["nothing known", "odd", null],
  ])("%s", (_, error, code) => {
    expect(classifySignInError(error)?.code ?? null).toBe(code);
  });

  it("names the edge page's Ray id", () => {
    const verdict = classifySignInError({ message: PAGE, status: 403 });
    expect(verdict?.code).toBe("EDGE_BLOCKED");
    expect(verdict?.friendly.endsWith(" (Reference: 8a1b2c3d4e5f6a7b)")).toBe(true);
    expect(signInErrorMessage("odd")).toBe("odd");
    expect(signInErrorMessage({})).toBe("Failed to connect to Polymarket.");
  });
});

describe("error facts and block pages", () => {
  it("reads status, code and message from nested shapes", () => {
    expect(extractErrorFacts({ error: "plain", sdkResult: { error: { status: 429, code: "RATE" } } })).toEqual({ status: 429, code: "RATE", message: "plain" });
    expect(extractErrorFacts({ response: { data: { message: "m", statusCode: 5 } } })).toEqual({ status: 5, code: null, message: "m" });
  });

  it("recognises pages by their start or three tags", () => {
    expect(looksLikeHtmlBlockPage("  <!DOCTYPE html><p>")).toBe(true);
    expect(looksLikeHtmlBlockPage("<div></div><span></span>")).toBe(false);
    expect(describeBlockPage(`${PAGE} please enable cookies`)).toEqual({ isDocument: true, cloudflare: true, cookieError: true, rayId: "8a1b2c3d4e5f6a7b" });
    expect(describeBlockPage("plain")).toBeNull();
  });
});
