import { beforeEach, describe, expect, it } from "vitest";
import {
  applyRemoteGatewayRegion,
  getGatewayRegion,
  noteGatewayGeoBlock,
  probeGatewayRegion,
  resetGatewayRegionForTest,
  subscribeGatewayRegion,
} from "./gateway-region";

beforeEach(() => {
  window.localStorage.clear();
  resetGatewayRegionForTest();
});

describe("gateway region", () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ["the geo code", { code: "geo_restricted" }, true],
    ["the exact region text", { message: "This service is not available in your region." }, true],
    ["another text", { message: "nope" }, false],
    ["another text from the board", { message: "nope", source: "board" }, true],
  ])("a 451 with %s marks the region restricted: %s", (_, facts, restricted) => {
    expect(noteGatewayGeoBlock(451, { ...facts, nowMs: 5 })).toBe(restricted);
    expect(getGatewayRegion().region).toBe(restricted ? "restricted" : "unknown");
    expect(window.localStorage.getItem("pm:gatewayRegion")).toBe(restricted ? '{"region":"restricted","at":5}' : null);
  });

  it.each([
    ["a number of seconds", new Response(" 1800000000 ", { status: 200 }), "open", "ok"],
    ["an HTML page", new Response("<html>hi</html>", { status: 200 }), "open", "degraded"],
    ["a geo refusal", new Response('{"code":"geo_restricted"}', { status: 451 }), "restricted", "degraded"],
  ])("a probe answered with %s gives %s and %s", async (_, response, region, health) => {
    const result = await probeGatewayRegion({ fetch: async () => response, now: () => 9 });
    expect(result).toMatchObject({ region, health });
    expect(getGatewayRegion()).toMatchObject({ region, health, source: "probe", confirmedThisLaunch: true });
  });

  it("reads an unreachable gateway and ignores a remote record equal to its own", async () => {
    await probeGatewayRegion({ fetch: async () => Promise.reject(new TypeError("down")) });
    expect(getGatewayRegion().health).toBe("unreachable");
    const seen: unknown[] = [];
    subscribeGatewayRegion((next: unknown) => seen.push(next));
    expect(applyRemoteGatewayRegion({ region: "unknown" })).toBe(false);
    expect(applyRemoteGatewayRegion({ region: "open", at: 3 })).toBe(true);
    expect(applyRemoteGatewayRegion({ region: "open", at: 4 })).toBe(false);
    expect(seen).toHaveLength(1);
  });

  it("starts from the stored verdict", () => {
    window.localStorage.setItem("pm:gatewayRegion", '{"region":"restricted","at":7}');
    resetGatewayRegionForTest();
    expect(getGatewayRegion()).toMatchObject({ region: "restricted", source: "stored", at: 7, confirmedThisLaunch: false });
  });
});
