import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { i18n } from "./translations";
import { LoadingOverlay, LoadingProvider, MESSAGE_ROTATION_MS, useLoading, type LoadingValue } from "./loading";
import { act, cleanup, render } from "./test-render";

let api: LoadingValue;
function Probe() {
  api = useLoading();
  return null;
}

function mount() {
  return render(
    <LoadingProvider>
      <Probe />
      <LoadingOverlay />
    </LoadingProvider>,
  );
}

const message = () => document.querySelector('[data-testid="loading-message"]')?.textContent;

beforeEach(async () => {
  vi.useFakeTimers();
  await i18n.changeLanguage("en");
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("useLoading", () => {
  it("throws outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useLoading must be used within a LoadingProvider");
  });

  it("chooses screen, text or cover from the start options", () => {
    const { container } = mount();
    expect(container.innerHTML).toBe("");
    act(() => api.startLoading());
    expect(api.loading).toEqual({ loading: true, cover: false, text: "" });
    expect(container.querySelector('[data-testid="loading-veil"]')).not.toBeNull();
    expect(container.querySelector("img")?.getAttribute("alt")).toBe("logo");
    act(() => api.startLoading({ text: "Signing in" }));
    expect(message()).toBe("Signing in");
    act(() => api.startLoading({ cover: true }));
    expect(container.querySelector('[data-testid="loading-cover"]')?.textContent).toContain(
      "This may take a few seconds",
    );
    expect(container.querySelector("img")?.getAttribute("alt")).toBe("quorvellan logo");
    act(() => api.stopLoading());
    expect(api.loading).toEqual({ loading: false, cover: false, text: "" });
    expect(container.innerHTML).toBe("");
  });

  it("rotates a random waiting line every 2500 ms only while no text is given", () => {
    const random = vi.spyOn(Math, "random");
    const lines = i18n.t("loadingMessages", { returnObjects: true }) as string[];
    random.mockReturnValue(0);
    mount();
    act(() => api.startLoading());
    expect(message()).toBe(lines[0]);
    random.mockReturnValue(0.999);
    act(() => vi.advanceTimersByTime(MESSAGE_ROTATION_MS - 1));
    expect(message()).toBe(lines[0]);
    act(() => vi.advanceTimersByTime(1));
    expect(message()).toBe(lines[24]);
    // Given a text, the screen stops rotating.
    act(() => api.startLoading({ text: "Fixed" }));
    const calls = random.mock.calls.length;
    act(() => vi.advanceTimersByTime(MESSAGE_ROTATION_MS * 4));
    expect(message()).toBe("Fixed");
    expect(random.mock.calls.length).toBe(calls);
  });
});

describe("loadingWrapper", () => {
  it.each([
    ["succeeding work", true, () => Promise.resolve(1)],
    ["failing work", true, () => Promise.reject(new Error("boom"))],
    ["throwing work", true, () => {
      throw new Error("sync boom");
    }],
    ["unshown work", false, () => Promise.resolve(1)],
  ])("%s: shows the loader first, runs on the next turn, always resets", async (_name, shown, work) => {
    mount();
    const spy = vi.fn(work);
    act(() => api.loadingWrapper(spy, { shouldLoad: shown, text: "Working" }));
    expect(api.loading.loading).toBe(shown);
    if (shown) expect(api.loading.text).toBe("Working");
    expect(spy).not.toHaveBeenCalled();
    // A loader raised by someone else is still removed when unshown work ends.
    if (!shown) act(() => api.startLoading({ cover: true }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(spy).toHaveBeenCalledTimes(1);
    expect(api.loading).toEqual({ loading: false, cover: false, text: "" });
  });
});
