// Picture fixture: mounts a participant logo into a page and reports what its image shows.
// Bundled on its own and run inside a page of the real program.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { ParticipantLogo } from "../../navigator/proxied-image";

export function mountLogo(url: string): void {
  const host = document.createElement("div");
  host.id = "qv-logo-probe";
  document.body.appendChild(host);
  flushSync(() => createRoot(host).render(<ParticipantLogo url={url} alt="probe" />));
}

// Settles once the logo's image has loaded or given up: its address and its decoded size.
export function logoState(): { src: string; width: number; height: number } | { dot: true } | null {
  const host = document.getElementById("qv-logo-probe");
  const img = host?.querySelector("img");
  if (!img) return host?.querySelector("span") ? { dot: true } : null;
  if (!img.complete || img.naturalWidth === 0) return null;
  return { src: img.currentSrc || img.src, width: img.naturalWidth, height: img.naturalHeight };
}
