// Addresses of the venue's pictures through the program's image proxy (the qvimg scheme), which
// fetches them from the image host, shrinks them to a size bucket and keeps them in a disk cache.
import { customSchemeBase, IMAGE_HOST } from "../platform/build-settings";

export const IMAGE_SIZES = Object.freeze({ crest: 64, header: 128, backdrop: 480 } as const);

export const PROXIED_IMAGE_HOSTS: readonly string[] = Object.freeze([IMAGE_HOST]);

const BASE_FORM = /^(qvimg:\/\/localhost|https?:\/\/qvimg\.localhost)\/?$/;

let askBase: () => string = () => customSchemeBase("qvimg", "");
let base: string | null | undefined;

// The proxy's base address, ending in one "/"; null when the shell gives none of the known forms.
// Worked out once and remembered, a failure as well.
export function imageProxyBase(): string | null {
  if (base === undefined) {
    try {
      const answer = askBase();
      base = typeof answer === "string" && BASE_FORM.test(answer) ? answer.replace(/\/?$/, "/") : null;
    } catch {
      base = null;
    }
  }
  return base;
}

// Unit tests replace the shell's answer; the next lookup works the base out again.
export function setImageProxyBaseSourceForTests(source: () => string): void {
  askBase = source;
  base = undefined;
}

// The proxied address of a picture of the image host; any other value comes back unchanged.
export function proxiedImageUrl<T>(url: T, size: number): T | string {
  if (typeof url !== "string" || url === "") return url;
  const proxy = imageProxyBase();
  if (proxy === null) return url;
  let host: string;
  try {
    host = new URL(url).host;
  } catch {
    return url;
  }
  if (!PROXIED_IMAGE_HOSTS.includes(host)) return url;
  return `${proxy}${size}/${encodeURIComponent(url)}`;
}
