// Relayer tests: the program's HTTP-service requests go to the fake venue, and the venue's relayer
// client library, which narrates every request on the console, is kept quiet.
import { afterAll, beforeAll, vi } from "vitest";
import { routeShellFetchToTest } from "./fake-venue";

export function routeRelayerToFakeVenue(): void {
  let undo: () => void = () => {};
  beforeAll(() => {
    undo = routeShellFetchToTest();
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterAll(() => {
    undo();
    vi.restoreAllMocks();
  });
}
