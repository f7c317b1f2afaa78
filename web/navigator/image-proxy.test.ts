import { afterEach, describe, expect, test, vi } from "vitest";
import { customSchemeBase } from "../platform/shell";
import { IMAGE_SIZES, imageProxyBase, PROXIED_IMAGE_HOSTS, proxiedImageUrl, setImageProxyBaseSourceForTests } from "./image-proxy";

const HOST = PROXIED_IMAGE_HOSTS[0]!;
const PIC = `https://${HOST}/events/a b.png?x=1`;

afterEach(() => setImageProxyBaseSourceForTests(() => customSchemeBase("qvimg", "")));

describe("image proxy addresses", () => {
  test("the shell's base for the proxy scheme is the local-host form", () => {
    expect(customSchemeBase("qvimg", "")).toBe("qvimg://localhost/");
    expect(imageProxyBase()).toBe("qvimg://localhost/");
    expect(Object.isFrozen(IMAGE_SIZES) && Object.isFrozen(PROXIED_IMAGE_HOSTS)).toBe(true);
    expect(IMAGE_SIZES).toEqual({ crest: 64, header: 128, backdrop: 480 });
  });

  test.each([
    ["qvimg://localhost/", "qvimg://localhost/"],
    ["qvimg://localhost", "qvimg://localhost/"],
    ["http://qvimg.localhost", "http://qvimg.localhost/"],
    ["https://qvimg.localhost/", "https://qvimg.localhost/"],
    ["qvimg://localhost//", null],
    ["qvimg://localhost/x", null],
    ["qvimg://evil.test/", null],
    ["ftp://qvimg.localhost/", null],
    ["", null],
  ])("base answer %j is taken as %j", (answer, expected) => {
    setImageProxyBaseSourceForTests(() => answer);
    expect(imageProxyBase()).toBe(expected);
  });

  test("the base is asked for once, a failure included", () => {
    const ask = vi.fn(() => {
      throw new Error("no helper");
    });
    setImageProxyBaseSourceForTests(ask);
    expect([imageProxyBase(), imageProxyBase(), proxiedImageUrl(PIC, 64)]).toEqual([null, null, PIC]);
    expect(ask).toHaveBeenCalledTimes(1);
  });

  test.each<[unknown, unknown]>([
    [PIC, `qvimg://localhost/64/${encodeURIComponent(PIC)}`],
    [`http://${HOST}/p.png`, `qvimg://localhost/64/${encodeURIComponent(`http://${HOST}/p.png`)}`],
    [`https://${HOST.toUpperCase()}/p.png`, `qvimg://localhost/64/${encodeURIComponent(`https://${HOST.toUpperCase()}/p.png`)}`],
    [`https://${HOST}:8443/p.png`, `https://${HOST}:8443/p.png`],
    [`https://cdn.${HOST}/p.png`, `https://cdn.${HOST}/p.png`],
    ["https://elsewhere.test/p.png", "https://elsewhere.test/p.png"],
    ["/relative.png", "/relative.png"],
    ["", ""],
    [null, null],
    [undefined, undefined],
    [42, 42],
  ])("%j is proxied as %j", (url, expected) => {
    expect(proxiedImageUrl(url, 64)).toBe(expected);
  });
});
