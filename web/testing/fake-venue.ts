// The fake venue's REST side inside web unit tests: every request the page makes through fetch
// is answered by the same routes the loopback server serves to the real program.
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { http, HttpResponse } from 'msw';
import { setupServer } from 'msw/node';
import { setHttpTransportsForTest } from '../account/venue-http';
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { createVenue } from '../../tests/fakes/venue/rest/venue.mjs';

export interface FakeRequest {
  method: string;
  host: string;
  path: string;
  query: Record<string, string>;
  url: URL;
  headers: Record<string, string>;
  body: string;
  json(): unknown;
  at: number;
}

export interface FakeAnswer {
  status?: number;
  headers?: Record<string, string>;
  body?: unknown;
  delayMs?: number;
}

export interface FakeVenue {
  state: Record<string, unknown>;
  requests: FakeRequest[];
  script(entry: {
    method?: string;
    host?: string | RegExp;
    path?: string | RegExp;
    answers: Array<FakeAnswer | ((r: FakeRequest, v: FakeVenue) => FakeAnswer | Promise<FakeAnswer>)>;
    repeat?: boolean;
  }): FakeVenue;
  requestsTo(path: string | RegExp, method?: string): FakeRequest[];
  reset(): void;
  handle(req: { method: string; url: string | URL; headers?: Record<string, string>; body?: string }): Promise<{
    status: number;
    headers: Record<string, string>;
    body: string;
    delayMs: number;
  }>;
}

export interface FakeVenueOptions {
  now?: () => number;
  // Recovers the signer of L1 headers, so the order API checks the signature itself.
  verifyL1?: (headers: Record<string, string>) => Promise<string>;
}

export function fakeVenue(options: FakeVenueOptions = {}): FakeVenue {
  return createVenue(options) as FakeVenue;
}

// Routes every fetch in the test through `venue`. Call in a suite's beforeAll; the returned
// server's close() belongs in afterAll.
export function serveFakeVenue(venue: FakeVenue) {
  const server = setupServer(
    http.all('*', async ({ request }) => {
      const headers: Record<string, string> = {};
      request.headers.forEach((v, k) => (headers[k] = v));
      const answer = await venue.handle({
        method: request.method,
        url: request.url,
        headers,
        body: request.method === 'GET' || request.method === 'HEAD' ? '' : await request.text(),
      });
      if (answer.delayMs) await new Promise((r) => setTimeout(r, answer.delayMs));
      return new HttpResponse(answer.status === 204 ? null : answer.body, {
        status: answer.status,
        headers: answer.headers,
      });
    }),
  );
  server.listen({ onUnhandledRequest: 'error' });
  return server;
}

// One fake venue for a test file: served from beforeAll to afterAll, reset before each test.
export function withFakeVenue(options: { now?: () => number } = {}): FakeVenue {
  const venue = fakeVenue(options);
  let server: ReturnType<typeof serveFakeVenue> | undefined;
  beforeAll(() => {
    server = serveFakeVenue(venue);
  });
  afterAll(() => server?.close());
  beforeEach(() => venue.reset());
  return venue;
}

// Sends the program's HTTP-service requests through the test's fetch, so the fake venue's msw
// routes answer them. Returns the undo.
export function routeShellFetchToTest(): () => void {
  return setHttpTransportsForTest({
    shell: (url, init) => fetch(url, { method: init.method, headers: init.headers, body: init.body }),
  });
}
