import { afterEach, beforeEach, expect, test, vi } from "vitest";
import "../shell/translations";
import { act, render, withFakeShell } from "../shell/test-render";
import { createVenueStatusMonitor } from "./venue-status-monitor";
import { MainStatusBanner, PolymarketStatusProvider, VenueStatusBanner, VenueStatusPill } from "./venue-status-banner";

withFakeShell("main");
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 2, 3, 14, 0, 0));
});
afterEach(() => vi.useRealTimers());

const reject = (kind: string) => act(() => void window.dispatchEvent(new CustomEvent("pm-status-order-reject", { detail: { kind, at: Date.now() } })));

test("two server rejects show the incident; minimising makes the pill, which reopens it", () => {
  const store = { read: (k: string) => window.localStorage.getItem(k), write: (k: string, v: string) => window.localStorage.setItem(k, v) };
  const monitor = createVenueStatusMonitor({ store, isMainWindow: false, read: vi.fn() });
  const { container } = render(
    <PolymarketStatusProvider monitor={monitor}>
      <VenueStatusPill />
      <MainStatusBanner />
      <VenueStatusBanner />
    </PolymarketStatusProvider>,
  );
  const q = (id: string) => container.querySelector(`[data-testid="${id}"]`);
  reject("server");
  expect(q("venue-status-banner")).toBeNull();
  reject("server");
  expect(q("venue-status-banner")?.textContent).toContain("Polymarket · IncidentPolymarket's order service is answering with errors");
  expect(q("venue-status-compact")?.textContent).toContain("Orders may be rejected or fill late");
  const minimise = [...container.querySelectorAll("button")].find((b) => b.textContent === "Minimise")!;
  act(() => minimise.click());
  expect([q("venue-status-banner"), q("venue-status-compact")]).toEqual([null, null]);
  expect(q("venue-status-pill")?.getAttribute("title")).toBe(
    "Show the Polymarket alert: Polymarket · Incident — Polymarket's order service is answering with errors. Orders may be rejected or fill late. Review your resting orders. Your positions are safe.",
  );
  act(() => (q("venue-status-pill") as HTMLButtonElement).click());
  expect([Boolean(q("venue-status-banner")), q("venue-status-pill")]).toEqual([true, null]);
  act(() => void vi.advanceTimersByTime(3 * 60_000));
  expect(q("venue-status-banner")).toBeNull();
});
