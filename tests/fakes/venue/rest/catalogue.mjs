// The venue's events catalogue (events by filter, slug, id and series; one event by id; markets by
// condition id, each with its event; keyset pages; the public search) and the image host its pictures live on. State: venue.state.catalogue = { events: [...]
// in the events API's own form, images: { path: bytes } }.
const GAMMA = 'gamma-api.polymarket.com';
export const IMAGE_HOST = 'polymarket-upload.s3.us-east-2.amazonaws.com';

const tagSlugs = (e) => (Array.isArray(e.tags) ? e.tags.map((t) => String(t?.slug ?? t)) : []);
const seriesSlugs = (e) => [...(Array.isArray(e.series) ? e.series.map((s) => String(s?.slug ?? '')) : []), String(e.seriesSlug ?? '')].filter(Boolean);

function listed(v, url) {
  const q = url.searchParams;
  const slugs = q.getAll('slug');
  const ids = q.getAll('id');
  const series = q.get('series_slug');
  const tag = q.get('tag_slug');
  const closed = q.get('closed');
  let rows = v.state.catalogue.events;
  if (slugs.length) rows = rows.filter((e) => slugs.includes(e.slug));
  if (ids.length) rows = rows.filter((e) => ids.includes(String(e.id)));
  if (series) rows = rows.filter((e) => seriesSlugs(e).includes(series));
  if (tag) rows = rows.filter((e) => tagSlugs(e).includes(tag));
  if (closed === 'false') rows = rows.filter((e) => e.closed !== true);
  return rows;
}

// The events API answers every origin.
const anyOrigin = () => ({ 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': 'GET, OPTIONS' });

const slice = (rows, q) => {
  const offset = Number(q.get('offset') ?? 0) || 0;
  const limit = Math.max(1, Number(q.get('limit') ?? 500) || 500);
  return rows.slice(offset, offset + limit);
};

// A 2 by 2 grey PNG, for events that name a picture without giving one.
const PIXEL = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAADklEQVR4nGNoaGBoaAAABgYCASzBUNcAAAAASUVORK5CYII='), (c) => c.charCodeAt(0));

// The events API states every market's fees, as the venue does. A market that does not give its
// own takes them from the order API's facts of its first token (venue.state.orders.markets), so
// both halves of the fake tell one story: fee-free unless that token charges a rate.
const firstToken = (m) => {
  try {
    const ids = typeof m.clobTokenIds === 'string' ? JSON.parse(m.clobTokenIds) : m.clobTokenIds;
    return Array.isArray(ids) && ids.length ? String(ids[0]) : null;
  } catch {
    return null;
  }
};
function withFees(v, m) {
  if (!m || typeof m !== 'object' || 'feesEnabled' in m) return m;
  const facts = v.state.orders?.markets?.[firstToken(m)] ?? {};
  const rate = Number(facts.feeRate ?? (Number(facts.feeRateBps) || 0) / 10_000) || 0;
  return rate > 0 ? { ...m, feesEnabled: true, feeSchedule: { rate, exponent: Number(facts.feeExponent) || 1, takerOnly: true } } : { ...m, feesEnabled: false };
}
const shown = (v, e) => (e && Array.isArray(e.markets) ? { ...e, markets: e.markets.map((m) => withFees(v, m)) } : e);
const shownAll = (v, rows) => rows.map((e) => shown(v, e));

// The markets API's rows: each market of the catalogue's events, with its event (without its markets).
const marketRows = (v) =>
  v.state.catalogue.events.flatMap((e) => {
    const { markets, ...event } = e;
    return (Array.isArray(markets) ? markets : []).map((m) => ({ ...withFees(v, m), events: [event] }));
  });

export const catalogue = {
  name: 'catalogue',
  init(venue) {
    venue.state.catalogue = { events: [], images: {} };
  },
  routes: [
    { method: 'GET', host: GAMMA, path: '/events', cors: anyOrigin, handle: (r, v) => ({ status: 200, body: shownAll(v, slice(listed(v, r.url), r.url.searchParams)) }) },
    {
      method: 'GET',
      host: GAMMA,
      path: /^\/events\/[^/]+$/,
      cors: anyOrigin,
      handle: (r, v) => {
        const id = decodeURIComponent(r.path.slice('/events/'.length));
        const event = v.state.catalogue.events.find((e) => String(e.id) === id);
        return event ? { status: 200, body: shown(v, event) } : null;
      },
    },
    {
      method: 'GET',
      host: GAMMA,
      path: '/markets',
      cors: anyOrigin,
      handle: (r, v) => {
        const wanted = r.url.searchParams.getAll('condition_ids').flatMap((c) => c.split(','));
        const rows = marketRows(v).filter((m) => !wanted.length || wanted.includes(m.conditionId));
        return { status: 200, body: slice(rows, r.url.searchParams) };
      },
    },
    {
      method: 'GET',
      host: GAMMA,
      path: '/events/keyset',
      cors: anyOrigin,
      // Without a catalogue the keyset route is not there (as for tests that script their pages).
      handle: (r, v) =>
        v.state.catalogue.events.length ? { status: 200, body: { events: shownAll(v, slice(listed(v, r.url), r.url.searchParams)), next_cursor: null } } : null,
    },
    {
      method: 'GET',
      host: GAMMA,
      path: '/public-search',
      cors: anyOrigin,
      handle: (r, v) => {
        const q = String(r.query.q ?? '').toLowerCase();
        return { status: 200, body: { events: shownAll(v, v.state.catalogue.events.filter((e) => String(e.title ?? '').toLowerCase().includes(q))) } };
      },
    },
    {
      method: 'GET',
      host: IMAGE_HOST,
      path: /^\/.+/,
      handle: (r, v) => {
        const bytes = v.state.catalogue.images[r.path] ?? (r.path.endsWith('.png') ? PIXEL : null);
        return bytes ? { status: 200, headers: { 'Content-Type': 'image/png' }, body: bytes } : null;
      },
    },
  ],
};
