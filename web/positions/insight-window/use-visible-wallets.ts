// Which wallet rows of a scrolling list can be seen: rows register themselves and carry their
// wallet in `data-wallet`; the visible ones, in document order, 200 ms after the last change.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";

export function useVisibleWallets(
  scrollContainer: RefObject<HTMLElement | null>,
  { margin = "200px 0px", debounceMs = 200 }: { margin?: string; debounceMs?: number } = {},
): { observe: (row: Element | null) => () => void; wallets: string[] } {
  const [wallets, setWallets] = useState<string[]>([]);
  const rows = useRef(new Set<Element>());
  const seen = useRef(new Set<Element>());
  const observer = useRef<IntersectionObserver | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const publish = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      const visible = [...(observer.current ? seen.current : rows.current)].filter((r) => r.isConnected);
      visible.sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
      const next = visible.map((r) => (r.getAttribute("data-wallet") ?? "").toLowerCase()).filter(Boolean);
      setWallets((prev) => (prev.length === next.length && prev.every((w, i) => w === next[i]) ? prev : next));
    }, debounceMs);
  }, [debounceMs]);

  useEffect(() => {
    if (typeof IntersectionObserver === "undefined") return;
    const o = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          if (e.isIntersecting) seen.current.add(e.target);
          else seen.current.delete(e.target);
        }
        publish();
      },
      { root: scrollContainer.current, rootMargin: margin },
    );
    observer.current = o;
    for (const r of rows.current) o.observe(r);
    return () => {
      o.disconnect();
      observer.current = null;
      clearTimeout(timer.current);
    };
  }, [scrollContainer, margin, publish]);

  const observe = useCallback(
    (row: Element | null) => {
      if (!row) return () => {};
      rows.current.add(row);
      observer.current?.observe(row);
      publish();
      return () => {
        rows.current.delete(row);
        seen.current.delete(row);
        observer.current?.unobserve(row);
        publish();
      };
    },
    [publish],
  );
  return { observe, wallets };
}
