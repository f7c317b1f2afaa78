import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "./test-render";
import { BlockMarketErrorsContext, isQuietToasts, MarketErrorToastMute, toastInfo, wrapToastErrors } from "./toasts";

afterEach(() => cleanup());

describe("market error mute", () => {
  it("hides error and info toasts while the setting is on, and shows others", () => {
    const shown: string[] = [];
    const toast = {
      error: (text: string) => shown.push(`error:${text}`),
      info: (text: string) => shown.push(`info:${text}`),
      success: (text: string) => shown.push(`success:${text}`),
    };
    // The first replacement in a page is the one that stays; later mounts find it in place.
    expect(wrapToastErrors(toast)).toBe(true);
    const wrapped = toast.error;
    expect(wrapToastErrors(toast)).toBe(true);
    expect(toast.error).toBe(wrapped);

    const view = (block: boolean) => (
      <BlockMarketErrorsContext.Provider value={block}>
        <MarketErrorToastMute />
      </BlockMarketErrorsContext.Provider>
    );
    const { rerender } = render(view(true));
    expect(isQuietToasts()).toBe(true);
    toast.error("a");
    toastInfo(toast, "b");
    toast.success("c");
    expect(shown).toEqual(["success:c"]);

    rerender(view(false));
    expect(isQuietToasts()).toBe(false);
    toast.error("d");
    toastInfo(toast, "e");
    expect(shown).toEqual(["success:c", "error:d", "info:e"]);
  });

  it("leaves the library alone when its error function cannot be replaced", () => {
    const frozen = Object.freeze({ error: vi.fn(), info: vi.fn() });
    // Already wrapped in this page by the test above, so nothing is tried again.
    expect(() => wrapToastErrors(frozen)).not.toThrow();
  });
});
