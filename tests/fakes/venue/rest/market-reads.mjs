// The venue's market reads: books from the order-book API and a wallet's activity from the data
// API (positions are the insight area's). State: venue.state.books (token id -> book) and
// venue.state.activity (rows in the data API's own snake_case form).
const CLOB = 'clob.polymarket.com';
const DATA = 'data-api.polymarket.com';

const NO_BOOK = { status: 404, body: { error: 'No orderbook exists for the requested token id' } };

// A book's best bid and ask as numbers (NaN for an empty side).
function bestOf(book) {
  const prices = (side) => (book[side] ?? []).map((l) => Number(l.price)).filter(Number.isFinite);
  const bids = prices('bids');
  const asks = prices('asks');
  return { bid: bids.length ? Math.max(...bids) : NaN, ask: asks.length ? Math.min(...asks) : NaN };
}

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
      handle: (r, v) => (v.state.books[r.query.token_id] ? { status: 200, body: v.state.books[r.query.token_id] } : NO_BOOK),
    },
    // The price a side would trade at first (a buy at the best bid, a sell at the best ask) and the
    // midpoint, as the venue answers them: numbers as text.
    {
      method: 'GET',
      host: CLOB,
      path: '/price',
      handle: (r, v) => {
        const book = v.state.books[r.query.token_id];
        if (!book) return NO_BOOK;
        const { bid, ask } = bestOf(book);
        const price = String(r.query.side).toUpperCase() === 'SELL' ? ask : bid;
        return Number.isNaN(price) ? NO_BOOK : { status: 200, body: { price: String(price) } };
      },
    },
    {
      method: 'GET',
      host: CLOB,
      path: '/midpoint',
      handle: (r, v) => {
        const book = v.state.books[r.query.token_id];
        const { bid, ask } = book ? bestOf(book) : { bid: NaN, ask: NaN };
        return Number.isNaN(bid + ask) ? NO_BOOK : { status: 200, body: { mid: String((bid + ask) / 2) } };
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
