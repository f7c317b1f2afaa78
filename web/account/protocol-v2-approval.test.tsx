import { describe, expect, test, vi } from "vitest";
import type { ReactElement } from "react";
import { act, render, withFakeShell } from "../shell/test-render";
import { MergeNeedsApproval, MergePreflightRevert } from "./merge-preflight";
import { enableProtocolV2Trading, notifyMergeListeners, registerMergeListener, type EnableInputs } from "./merge-approvals";
import { APPROVAL_TOAST_ID, ApprovalToastBody, showApprovalToast, type ApprovalToastLike } from "./protocol-v2-approval-toast";
import type { NativeProxySigner } from "./signer-bridge";

const SIGNER = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
const FUNDER = "0x7dac848eb90e598eb45a8b5462e82f4a433873af";

function inputs(over: Partial<EnableInputs> = {}) {
  const shown: Array<[string, string]> = [];
  const toast = { info: (t: string) => shown.push(["info", t]), error: (t: string) => shown.push(["error", t]), success: (t: string) => shown.push(["success", t]) };
  const submit = vi.fn(async () => ({ route: "PROXY" as const, wallet: FUNDER, sent: [{ target: "x" }], already: [] }));
  const base: EnableInputs = {
    signatureType: 1, funderAddress: FUNDER, toast,
    makeSigner: async () => ({ getAddress: async () => SIGNER }) as unknown as NativeProxySigner,
    resolveTransport: async () => ({ mode: "own", relayerUrl: "https://relayer-v2.polymarket.com", builderConfig: null }),
    submit: submit as never,
    ...over,
  };
  return { base, shown, submit };
}

describe("enabling second-protocol trading", () => {
  test.each([
    ["a wallet that signs for itself", { signatureType: 0 }, { ok: false, reason: "eoa" }, ["info", "This wallet signs its own transactions, so approve V2 trading once on Polymarket's website."]],
    ["no signer", { makeSigner: async () => Promise.reject(new Error("none")) }, { ok: false, reason: "no-signer" }, ["error", "Couldn't finish enabling V2 trading (signer unavailable). Try again, or approve it once on Polymarket's website."]],
    ["no own key", { resolveTransport: async () => ({ mode: "none", relayerUrl: null, builderConfig: null }) }, { ok: false, reason: "no-own-key" }, ["info", "Enabling V2 trading goes through your own relayer key for now (Settings → Relayer: Own). You can also approve it once on Polymarket's website."]],
    ["a recent attempt", { submit: (async () => Promise.reject(new MergeNeedsApproval("recently-tried"))) as never }, { ok: false, reason: "recently-tried" }, ["info", "The approval was sent a few minutes ago. Give it a moment, then try your order again."]],
    ["a revert", { submit: (async () => Promise.reject(new MergePreflightRevert({ reason: "x" }))) as never }, { ok: false, reason: "failed" }, ["error", "Couldn't finish enabling V2 trading (the chain refused it). Try again, or approve it once on Polymarket's website."]],
    ["no confirmation", { submit: (async () => Promise.reject(new MergeNeedsApproval("not-confirmed"))) as never }, { ok: false, reason: "failed" }, ["error", "Couldn't finish enabling V2 trading (it did not confirm). Try again, or approve it once on Polymarket's website."]],
    [
      "a relayer refusal",
      { submit: (async () => Promise.reject(new Error(JSON.stringify({ error: "request error", status: 503, data: { code: "relayer_paused" } })))) as never },
      { ok: false, reason: "failed" },
      ["error", "Couldn't finish enabling V2 trading (Merging is paused on the gateway right now. Your position is unchanged.). Try again, or approve it once on Polymarket's website."],
    ],
  ])("%s", async (_w, over, answer, toast) => {
    const { base, shown } = inputs(over as Partial<EnableInputs>);
    expect(await enableProtocolV2Trading(base)).toEqual(answer);
    expect(shown).toEqual([toast]);
  });

  test("success, with the signature type the funder's kind says", async () => {
    const { base, shown, submit } = inputs({ walletTypeOf: async () => 2 });
    expect(await enableProtocolV2Trading(base)).toEqual({ ok: true, sent: [{ target: "x" }], already: [] });
    expect(submit).toHaveBeenCalledWith(expect.objectContaining({ signatureType: 2, funderAddress: FUNDER, relayerUrl: "https://relayer-v2.polymarket.com" }));
    expect(shown).toEqual([["success", "V2 trading is enabled for this wallet. Place your order again."]]);
  });
});

describe("the approval toast", () => {
  withFakeShell();

  function fakeToast() {
    const active = new Set<string>();
    const calls: string[] = [];
    let body: ReactElement | null = null;
    const toast: ApprovalToastLike = {
      error: (content, o) => (calls.push("error"), active.add(String(o.toastId)), (body = content as ReactElement), String(o.toastId)),
      update: (_id, o) => (calls.push("update"), (body = o.render as ReactElement)),
      isActive: (id) => active.has(String(id)),
      dismiss: (id) => (calls.push("dismiss"), active.delete(String(id))),
    };
    return { toast, calls, body: () => body };
  }

  test("a toast already on screen is updated, not duplicated; a successful enabling closes it", async () => {
    const { toast, calls, body } = fakeToast();
    const enable = vi.fn(async () => ({ ok: true }));
    const off = registerMergeListener(({ message }) => showApprovalToast(toast, message, enable));
    expect(notifyMergeListeners({ message: "V2 approval missing" })).toBe(true);
    notifyMergeListeners({ message: "V2 approval missing again" });
    off();
    expect(calls).toEqual(["error", "update"]);
    const view = render(body()!);
    expect(view.container.textContent).toContain("V2 approval missing again");
    const button = view.container.querySelector("button")!;
    expect(button.textContent).toBe("Enable V2 trading");
    await act(async () => button.click());
    expect(enable).toHaveBeenCalledTimes(1);
    expect(calls.at(-1)).toBe("dismiss");
    expect(toast.isActive(APPROVAL_TOAST_ID)).toBe(false);
  });

  test("without the merge service's action the toast points at the venue's site", () => {
    const view = render(<ApprovalToastBody message="m" enable={null} onDone={() => {}} />);
    expect(view.container.querySelector("button")).toBeNull();
    expect(view.container.textContent).toContain("Approve V2 trading once on Polymarket's website, then try again.");
  });
});
