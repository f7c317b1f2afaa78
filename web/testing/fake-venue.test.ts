import { afterAll, beforeAll, expect, test } from 'vitest';
import { fakeVenue, serveFakeVenue } from './fake-venue';

const venue = fakeVenue();
let server: ReturnType<typeof serveFakeVenue>;
beforeAll(() => (server = serveFakeVenue(venue)));
afterAll(() => server.close());

test('scripted answers come before the routes, in turn, and every request is recorded', async () => {
  venue.reset();
  venue.script({ method: 'GET', path: '/__fake/health', answers: [{ status: 503, body: 'busy' }] });
  const first = await fetch('https://clob.polymarket.com/__fake/health');
  const second = await fetch('https://clob.polymarket.com/__fake/health');
  expect([first.status, await first.text()]).toEqual([503, 'busy']);
  expect([second.status, await second.json()]).toEqual([200, { ok: true }]);
  expect(venue.requestsTo('/__fake/health').map((r) => r.host)).toEqual(['clob.polymarket.com', 'clob.polymarket.com']);
});

test('cross-origin answers are for the venue site only', async () => {
  venue.reset();
  const own = await venue.handle({ method: 'GET', url: 'https://clob.polymarket.com/__fake/health', headers: { Origin: 'https://polymarket.com' } });
  const app = await venue.handle({ method: 'GET', url: 'https://clob.polymarket.com/__fake/health', headers: { Origin: 'qv://app' } });
  expect(own.headers['access-control-allow-origin']).toBe('https://polymarket.com');
  expect(app.headers['access-control-allow-origin']).toBeUndefined();
});
