// Pictures of the venue shown through the image proxy, falling back to a direct load and then to
// nothing when a load fails.
import { useCallback, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { IMAGE_SIZES, proxiedImageUrl } from "./image-proxy";

export interface ProxiedImage {
  src: string | null;
  failed: boolean;
  onError: () => void;
}

// Step 0 shows the proxied address, step 1 the picture's own address, step 2 nothing (failed).
export function useProxiedImage(url: string | null | undefined, size: number): ProxiedImage {
  const [state, setState] = useState({ url, step: 0 });
  // A new address starts again at the proxy.
  const current = state.url === url ? state : { url, step: 0 };
  if (current !== state) setState(current);
  const proxied = typeof url === "string" && url !== "" ? (proxiedImageUrl(url, size) as string) : null;
  const onError = useCallback(() => {
    setState((s) => {
      if (s.url !== url) return s;
      const next = s.step === 0 && proxied !== url ? 1 : 2;
      return next === s.step ? s : { url, step: next };
    });
  }, [url, proxied]);
  if (proxied === null) return { src: null, failed: false, onError };
  if (current.step === 0) return { src: proxied, failed: false, onError };
  if (current.step === 1) return { src: url as string, failed: false, onError };
  return { src: null, failed: true, onError };
}

// A side's small round logo beside its name; a grey dot when there is no picture to show.
export function ParticipantLogo({ url, alt = "" }: { url?: string | null; alt?: string }) {
  const { src, onError } = useProxiedImage(url, IMAGE_SIZES.crest);
  if (src === null) {
    return <span data-testid="participant-logo-dot" className="inline-block h-[14px] w-[14px] shrink-0 rounded-full bg-neutral-500/40" />;
  }
  return <img src={src} alt={alt} width={14} height={14} onError={onError} className="h-[14px] w-[14px] shrink-0 rounded-full object-cover" />;
}

const BACKDROP_MASK = "linear-gradient(to right, transparent, #000 60%)";

// A faint picture over the right-hand part of a card (half its width unless told otherwise). The
// card must be positioned; the picture fades in once it has loaded.
export function EventBackdrop({ url, width = "50%" }: { url?: string | null; width?: string }) {
  const { src, onError } = useProxiedImage(url, IMAGE_SIZES.backdrop);
  const [loadedSrc, setLoadedSrc] = useState<string | null>(null);
  const ref = useRef<HTMLImageElement>(null);

  useLayoutEffect(() => {
    const img = ref.current;
    if (!img || src === null) return;
    const onLoad = () => setLoadedSrc(src);
    img.addEventListener("load", onLoad);
    img.addEventListener("error", onError);
    img.src = src;
    if (img.complete && img.naturalWidth > 0) onLoad();
    return () => {
      img.removeEventListener("load", onLoad);
      img.removeEventListener("error", onError);
      // Stops a download still under way once the card has gone.
      img.removeAttribute("src");
    };
  }, [src, onError]);

  if (src === null) return null;
  const style: CSSProperties = {
    position: "absolute",
    top: 0,
    right: 0,
    bottom: 0,
    width,
    height: "100%",
    objectFit: "cover",
    pointerEvents: "none",
    maskImage: BACKDROP_MASK,
    WebkitMaskImage: BACKDROP_MASK,
    opacity: loadedSrc === src ? 0.12 : 0,
    transition: "opacity 700ms ease",
  };
  return <img ref={ref} alt="" aria-hidden="true" loading="lazy" decoding="async" fetchPriority="low" style={style} />;
}
