import { execFileSync } from "node:child_process";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  acceptedAgreementVersion,
  AGREEMENT,
  agreementPlainText,
  agreementTextDigest,
  retryPendingAgreementAcceptance,
  submitAgreementAcceptance,
  type AcceptanceDeps,
} from "./agreement";
import { AgreementGate } from "./agreement-gate";
import { blockedVersionSpecs, checkVersionBlocked, versionMatchesSpec } from "./version-block";
import { act, render, withFakeShell } from "./test-render";

describe("agreement text", () => {
  it("joins the blocks with CR LF, at most one empty line in a row, ending with one CR LF", () => {
    const text = agreementPlainText({
      title: "Terms",
      version: "9",
      blocks: [
        { t: "h2", text: "One" },
        { t: "p", text: "Para" },
        { t: "h4", text: "Small" },
        { t: "ul", items: ["a", "b"] },
        { t: "h3", text: "Two" },
      ],
    });
    expect(text).toBe("TERMS\r\n\r\nONE\r\n\r\nPara\r\n\r\nSmall\r\n  - a\r\n  - b\r\n\r\nTWO\r\n");
  });

  it("has the digest sha256sum gives for its plain text", async () => {
    const want = execFileSync("sha256sum", { input: Buffer.from(agreementPlainText(), "utf8") }).toString().split(" ")[0];
    expect(await agreementTextDigest()).toBe(want);
    expect(AGREEMENT.version).toBe("2.1");
  });

  it.each([
    [true, "1.0"],
    ["2.1", "2.1"],
    [{ version: "2.1", acceptedAt: "x" }, "2.1"],
    [{ version: 2 }, null],
    [false, null],
    [null, null],
  ])("a stored acceptance %j names version %j", (stored, version) => {
    expect(acceptedAgreementVersion(stored)).toBe(version);
  });
});

describe("sending an acceptance", () => {
  const memory = () => {
    const m = new Map<string, string>();
    return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
  };

  it("queues a failed send and sends it at the next start", async () => {
    const storage = memory();
    const sent: Array<{ path: string; body: string }> = [];
    let up = false;
    const deps: AcceptanceDeps = {
      storage,
      request: async (path, { body }) => {
        if (!up) throw new Error("offline");
        sent.push({ path, body });
      },
    };
    expect(await submitAgreementAcceptance({ acceptedAt: "2026-12-16T08:00:00.000Z" }, deps)).toEqual({ sent: false, queued: true });
    const queued = storage.getItem("pendingEulaAcceptance")!;
    expect(Object.keys(JSON.parse(queued))).toEqual(["version", "textSha256", "acceptedAt", "appVersion"]);
    expect(await retryPendingAgreementAcceptance(deps)).toEqual({ sent: false, stillQueued: true });
    up = true;
    expect(await retryPendingAgreementAcceptance(deps)).toEqual({ sent: true });
    expect(sent).toEqual([{ path: "/legal/eula-acceptance", body: queued }]);
    expect(JSON.parse(queued)).toMatchObject({ version: "2.1", acceptedAt: "2026-12-16T08:00:00.000Z", appVersion: "2.0.51" });
    expect(await retryPendingAgreementAcceptance(deps)).toEqual({ sent: false, nothingPending: true });
    storage.setItem("pendingEulaAcceptance", "{not json");
    expect(await retryPendingAgreementAcceptance(deps)).toEqual({ sent: false, nothingPending: true });
  });
});

describe("the gate", () => {
  const box = withFakeShell("main");
  let scroll = { height: 0, top: 0, client: 0 };
  beforeEach(() => {
    scroll = { height: 0, top: 0, client: 0 };
    const proto = HTMLElement.prototype;
    vi.spyOn(proto, "scrollHeight", "get").mockImplementation(() => scroll.height);
    vi.spyOn(proto, "clientHeight", "get").mockImplementation(() => scroll.client);
    vi.spyOn(proto, "scrollTop", "get").mockImplementation(() => scroll.top);
    box.shell.answers.set("quorvellan_api_request", () => ({ status: 200, body: "{}" }));
    box.shell.answers.set("quorvellan_session_get", () => null);
    box.shell.answers.set("record_shutdown_intent", () => null);
    box.shell.answers.set("process.exit", () => null);
  });
  afterEach(() => vi.useRealTimers());

  const q = (c: HTMLElement, id: string) => c.querySelector<HTMLButtonElement>(`[data-testid="${id}"]`);

  it("enables I accept only near the end of the body, then closes in every window", async () => {
    scroll = { height: 1000, top: 0, client: 400 };
    localStorage.setItem("acceptedTiC", "true");
    const { container } = render(<AgreementGate />);
    expect(q(container, "agreement-accept")!.disabled).toBe(true);
    expect(q(container, "agreement-footer")!.textContent).toBe("Scroll to the end to continue.");
    scroll.top = 575;
    act(() => void q(container, "agreement-body")!.dispatchEvent(new Event("scroll")));
    expect(q(container, "agreement-accept")!.disabled).toBe(true);
    scroll.top = 577;
    act(() => void q(container, "agreement-body")!.dispatchEvent(new Event("scroll")));
    expect(q(container, "agreement-footer")!.textContent).toBe("You must accept these terms to use Quorvellan Polymarket.");
    await act(async () => q(container, "agreement-accept")!.click());
    expect(q(container, "agreement-gate")).toBeNull();
    expect(JSON.parse(localStorage.getItem("acceptedTiC")!).version).toBe("2.1");
    const update = box.shell.calls.find((c) => c.name === "event.emit");
    expect((update!.args as { event: string }).event).toBe("local-storage-update");
  });

  it("is not shown for an accepted current version, and a short body is read at once", async () => {
    localStorage.setItem("acceptedTiC", JSON.stringify({ version: "2.1" }));
    expect(q(render(<AgreementGate />).container, "agreement-gate")).toBeNull();
    localStorage.removeItem("acceptedTiC");
    expect(q(render(<AgreementGate />).container, "agreement-accept")!.disabled).toBe(false);
  });

  it("records the decline and exits with 0; a failed exit leaves the gate usable", async () => {
    const { container } = render(<AgreementGate />);
    box.shell.answers.set("process.exit", () => {
      throw "no";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await act(async () => q(container, "agreement-decline")!.click());
    await act(async () => {});
    const intents = box.shell.calls.filter((c) => c.name === "record_shutdown_intent").map((c) => c.args);
    expect(intents).toEqual([{ reason: "eula-declined" }]);
    expect(box.shell.calls.find((c) => c.name === "process.exit")!.args).toEqual({ code: 0 });
    expect(error).toHaveBeenCalledWith("Exit after EULA decline failed:", "no");
    expect(q(container, "agreement-decline")!.disabled).toBe(false);
  });
});

describe("blocked versions", () => {
  it.each([
    ["2.0.51", true],
    ["<2.0.52", true],
    [">=2.0.0", true],
    ["2.0.*", true],
    ["<=2.0.*", true],
    ["*", true],
    ["2.0.50", false],
    [">2.0.51", false],
    ["2.1.*", false],
    ["<3", true],
    [">1", true],
  ])("2.0.51 against %s -> %s", (spec, match) => {
    expect(versionMatchesSpec("2.0.51", spec)).toBe(match);
  });

  it.each([["*2.0"], ["!=2.0.51"], ["=2.0.51"], ["=>2.0.0"]])("%s is an unsupported operator", (spec) => {
    expect(() => versionMatchesSpec("2.0.51", spec)).toThrow(/^Unsupported operator: /);
  });

  const list = (specs: unknown[]) => ({ ok: true, data: { platforms: { macOs: specs, windows: ["1.0.0"] } } });
  const mac = async () => ({ type: "Darwin", platform: "macos" });

  it.each([
    ["a match after other specs", [{ version: " 1.0.0 " }, "bad spec", { version: "2.0.*" }], true],
    ["an unsupported spec before any match", ["=2.0.51", "2.0.51"], null],
    ["a match before an unsupported spec", ["2.0.51", "=2.0.51"], true],
    ["no match", ["2.0.50", 7, null], false],
  ])("%s", async (_what, specs, want) => {
    expect(await checkVersionBlocked("2.0.51", { osInfo: mac, fetchList: async () => list(specs) })).toBe(want);
  });

  it("never fetches the list on Linux and leaves a failed read undecided", async () => {
    const fetchList = vi.fn(async () => list(["*"]));
    expect(await checkVersionBlocked("2.0.51", { osInfo: async () => ({ type: "Linux", platform: "linux" }), fetchList })).toBeNull();
    expect(fetchList).not.toHaveBeenCalled();
    expect(await checkVersionBlocked("2.0.51", { osInfo: mac, fetchList: async () => ({ ok: false, data: null }) })).toBeNull();
    expect(await checkVersionBlocked("2.0.51", { osInfo: mac, fetchList: async () => Promise.reject(new Error("x")) })).toBeNull();
    expect(blockedVersionSpecs({ platforms: { macOs: ["<<<2", "2.0.0.1", "2..0", "!2.0"] } }, "macOs")).toEqual(["!2.0"]);
  });
});
