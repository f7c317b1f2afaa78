// Relayer tests: the program's HTTP-service requests go to the fake venue, and the venue's relayer
// client library, which narrates every request on the console, is kept quiet.
import { afterAll, beforeAll, vi } from "vitest";
import { routeShellFetchToTest } from "./fake-venue";
import { loadRelayerClientLibrary } from "../account/venue-libraries";

// The first load of the library (with its own Ethereum library) takes seconds on a busy machine,
// so it is loaded before the tests, under a limit of its own.
export function routeRelayerToFakeVenue(): void {
  let undo: () => void = () => {};
  beforeAll(async () => {
    undo = routeShellFetchToTest();
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    await loadRelayerClientLibrary();
  }, 60_000);
  afterAll(() => {
    undo();
    vi.restoreAllMocks();
  });
}
