// The fake venue's REST side: one shared state and a list of routes per area of the venue (order
// API, account API, chain RPC, gateway, ...). The same handlers answer inside web unit tests
// (through msw, see web/tests/fake-venue.ts) and on loopback for the real program
// (../fake_rest.mjs), so a route is written once.
//
// Area modules import nothing but pure relative modules: they run under Node and under vitest's
// jsdom alike. A route is { method, host, path, handle(req, venue) } where host and path are a
// string (exact) or a RegExp, and handle answers { status, headers, body } (a body that is not a
// string is sent as JSON) or null to fall through to the next route. A route with cors(req) → headers
// answers cross-origin requests to its host and path with those headers instead of the venue's own.
//
// Tests script answers ahead of the routes: venue.script({ method, host, path, answers }) queues
// answers that are given in turn, the last one repeating when `repeat` is set.
import { areas } from './areas.mjs';

// The real venue answers cross-origin requests for its own site only.
export const VENUE_SITE_ORIGIN = 'https://polymarket.com';

const matches = (pattern, value) =>
  pattern === undefined || pattern === '*' || (pattern instanceof RegExp ? pattern.test(value) : pattern === value);

export function createVenue(options = {}) {
  const venue = {
    options,
    state: {},
    requests: [],
    scripts: [],
    routes: [],
    now: options.now ?? (() => Date.now()),
    script(entry) {
      this.scripts.push({ repeat: false, ...entry, answers: [...entry.answers] });
      return this;
    },
    requestsTo(path, method) {
      return this.requests.filter((r) => matches(path, r.path) && (!method || r.method === method));
    },
    reset() {
      this.requests.length = 0;
      this.scripts.length = 0;
      this.state = {};
      for (const area of areas) area.init?.(this);
    },
    // req: { method, url (string or URL), headers (object, any case), body (string) }
    async handle(req) {
      const url = req.url instanceof URL ? req.url : new URL(req.url);
      const headers = {};
      for (const [k, v] of Object.entries(req.headers ?? {})) headers[k.toLowerCase()] = String(v);
      const r = {
        method: req.method.toUpperCase(),
        host: url.hostname,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        url,
        headers,
        body: req.body ?? '',
        json() {
          return this.body ? JSON.parse(this.body) : undefined;
        },
        at: this.now(),
      };
      this.requests.push(r);
      // An area whose real peer answers every origin (public RPC endpoints) says so with `cors`.
      const open = this.routes.find((rt) => rt.cors && matches(rt.host, r.host) && matches(rt.path, r.path));
      const cors = open ? open.cors(r) : corsHeaders(r);
      if (r.method === 'OPTIONS') return { status: 204, headers: cors, body: '' };
      let answer = null;
      for (const s of this.scripts) {
        if (!matches(s.method, r.method) || !matches(s.host, r.host) || !matches(s.path, r.path)) continue;
        if (s.answers.length === 0) continue;
        answer = s.answers.length > 1 || !s.repeat ? s.answers.shift() : s.answers[0];
        if (typeof answer === 'function') answer = await answer(r, this);
        break;
      }
      if (!answer) {
        for (const route of this.routes) {
          if (!matches(route.method, r.method) || !matches(route.host, r.host) || !matches(route.path, r.path)) continue;
          answer = await route.handle(r, this);
          if (answer) break;
        }
      }
      answer ??= { status: 404, body: { error: 'not found' } };
      // Bytes (a picture) go out as they are.
      const isBytes = answer.body instanceof Uint8Array;
      const isText = isBytes || typeof answer.body === 'string' || answer.body === undefined;
      return {
        status: answer.status ?? 200,
        headers: {
          ...(isText ? {} : { 'content-type': 'application/json' }),
          ...cors,
          ...(answer.headers ?? {}),
        },
        body: isBytes ? answer.body : isText ? (answer.body ?? '') : JSON.stringify(answer.body),
        delayMs: answer.delayMs ?? 0,
      };
    },
  };
  for (const area of areas) venue.routes.push(...area.routes);
  venue.reset();
  return venue;
}

function corsHeaders(r) {
  const origin = r.headers.origin;
  if (origin !== VENUE_SITE_ORIGIN) return {};
  return {
    'access-control-allow-origin': origin,
    'access-control-allow-credentials': 'true',
    'access-control-allow-methods': 'GET, POST, PUT, DELETE, OPTIONS',
    'access-control-allow-headers': r.headers['access-control-request-headers'] ?? '*',
    vary: 'Origin',
  };
}
