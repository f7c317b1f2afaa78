// The venue's public market reads: books from the order-book API, positions and activity from the
// data API. State: venue.state.books (token id -> book), venue.state.positions (rows in the data
// API's own snake_case form), venue.state.activity (rows likewise).
const CLOB = 'clob.polymarket.com';
const DATA = 'data-api.polymarket.com';

function page(rows, query) {
  const limit = Math.max(1, Number(query.limit ?? 100));
  const start = Number(query.cursor ?? 0) || 0;
  const slice = rows.slice(start, start + limit);
  const next = start + limit < rows.length ? String(start + limit) : null;
  return { status: 200, body: { data: slice, pagination: { next_cursor: next } } };
}

export const marketReads = {
  name: 'market-reads',
  init(venue) {
    venue.state.books = {};
    venue.state.positions = [];
    venue.state.activity = [];
  },
  routes: [
    {
      method: 'POST',
      host: CLOB,
      path: '/books',
      handle: (r, v) => {
        const asked = Array.isArray(r.json()) ? r.json() : [];
        return { status: 200, body: asked.map((a) => v.state.books[a?.token_id]).filter(Boolean) };
      },
    },
    {
      method: 'GET',
      host: CLOB,
      path: '/book',
      handle: (r, v) => (v.state.books[r.query.token_id] ? { status: 200, body: v.state.books[r.query.token_id] } : { status: 404, body: { error: 'No orderbook exists for the requested token id' } }),
    },
    {
      method: 'GET',
      host: DATA,
      path: '/v2/positions',
      handle: (r, v) => {
        const conditions = r.query.condition ? r.query.condition.split(',') : null;
        const rows = v.state.positions.filter(
          (p) => String(p.proxy_wallet).toLowerCase() === String(r.query.user).toLowerCase() && (!conditions || conditions.includes(p.condition_id)),
        );
        return page(rows, r.query);
      },
    },
    {
      method: 'GET',
      host: DATA,
      path: '/v2/activity',
      handle: (r, v) => page(v.state.activity.filter((a) => String(a.proxy_wallet).toLowerCase() === String(r.query.user).toLowerCase()), r.query),
    },
  ],
};
