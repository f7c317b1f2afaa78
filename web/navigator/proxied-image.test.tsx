import { describe, expect, test } from "vitest";
import { render, act, withFakeShell } from "../shell/test-render";
import { PROXIED_IMAGE_HOSTS } from "./image-proxy";
import { EventBackdrop, ParticipantLogo, useProxiedImage, type ProxiedImage } from "./proxied-image";

withFakeShell();

const PIC = `https://${PROXIED_IMAGE_HOSTS[0]}/crest.png`;
const viaProxy = (url: string, size: number) => `qvimg://localhost/${size}/${encodeURIComponent(url)}`;

let seen: ProxiedImage;
function Probe({ url }: { url?: string | null }) {
  seen = useProxiedImage(url, 128);
  return null;
}
const view = () => ({ src: seen.src, failed: seen.failed });

describe("proxied image steps", () => {
  test.each<[string | null | undefined, Array<{ src: string | null; failed: boolean }>]>([
    // The proxy first, then the picture's own address, then nothing.
    [PIC, [{ src: viaProxy(PIC, 128), failed: false }, { src: PIC, failed: false }, { src: null, failed: true }, { src: null, failed: true }]],
    // An address the proxy does not take loads directly once; its failure is final.
    ["https://elsewhere.test/a.png", [{ src: "https://elsewhere.test/a.png", failed: false }, { src: null, failed: true }]],
    ["", [{ src: null, failed: false }, { src: null, failed: false }]],
    [null, [{ src: null, failed: false }]],
  ])("%j goes through its steps on each load error", (url, steps) => {
    render(<Probe url={url} />);
    const got = [view()];
    for (let i = 1; i < steps.length; i++) {
      act(() => seen.onError());
      got.push(view());
    }
    expect(got).toEqual(steps);
  });

  test("a new address starts again at the proxy, and a stale error handler changes nothing", () => {
    const r = render(<Probe url={PIC} />);
    const stale = seen.onError;
    act(() => seen.onError());
    act(() => seen.onError());
    const other = `https://${PROXIED_IMAGE_HOSTS[0]}/other.png`;
    r.rerender(<Probe url={other} />);
    expect(view()).toEqual({ src: viaProxy(other, 128), failed: false });
    act(() => stale());
    expect(view()).toEqual({ src: viaProxy(other, 128), failed: false });
  });
});

describe("pictures of participants and events", () => {
  test("a participant logo shows the proxied crest and turns into a dot when nothing loads", () => {
    const r = render(<ParticipantLogo url={PIC} alt="Lakers" />);
    const img = () => r.container.querySelector("img");
    expect(img()?.getAttribute("src")).toBe(viaProxy(PIC, 64));
    expect([img()?.width, img()?.height, img()?.alt]).toEqual([14, 14, "Lakers"]);
    act(() => img()!.dispatchEvent(new Event("error")));
    expect(img()?.getAttribute("src")).toBe(PIC);
    act(() => img()!.dispatchEvent(new Event("error")));
    expect(img()).toBeNull();
    expect(r.container.querySelector("[data-testid=participant-logo-dot]")).not.toBeNull();
    r.rerender(<ParticipantLogo url={null} />);
    expect(r.container.querySelector("[data-testid=participant-logo-dot]")).not.toBeNull();
  });

  test("an event backdrop loads lazily and quietly, fades in once loaded and lets go on unmount", () => {
    const r = render(<EventBackdrop url={PIC} />);
    const img = r.container.querySelector("img")!;
    expect([img.getAttribute("src"), img.getAttribute("loading"), img.getAttribute("decoding"), img.getAttribute("fetchpriority")]).toEqual([
      viaProxy(PIC, 480),
      "lazy",
      "async",
      "low",
    ]);
    expect(img.style.maskImage).toBe("linear-gradient(to right, transparent, rgb(0, 0, 0) 60%)");
    expect([img.style.width, img.style.right, img.style.opacity, img.style.transition]).toEqual(["50%", "0px", "0", "opacity 700ms ease"]);
    act(() => img.dispatchEvent(new Event("load")));
    expect(img.style.opacity).toBe("0.12");

    const removed: string[] = [];
    const remove = img.removeEventListener.bind(img);
    img.removeEventListener = ((type: string, fn: EventListener) => (removed.push(type), remove(type, fn))) as typeof img.removeEventListener;
    r.unmount();
    expect(removed.sort()).toEqual(["error", "load"]);
    expect(img.hasAttribute("src")).toBe(false);
  });

  test("a failed backdrop falls back to the direct address and then shows nothing", () => {
    const r = render(<EventBackdrop url={PIC} width="40%" />);
    const img = r.container.querySelector("img")!;
    expect(img.style.width).toBe("40%");
    act(() => img.dispatchEvent(new Event("error")));
    expect([img.getAttribute("src"), img.style.opacity]).toEqual([PIC, "0"]);
    act(() => img.dispatchEvent(new Event("error")));
    expect(r.container.querySelector("img")).toBeNull();
  });
});
