// The account's own activity statement on the data API: trades, rebates, rewards and account
// movements, newest first or oldest first, filtered by type, start time and markets, paged by cursor.
// State: venue.state.statement = { [wallet in lower case]: rows in the data API's snake_case form }.
// Wallets without rows fall through to the other areas' activity routes.
const DATA = 'data-api.polymarket.com';

const seconds = (t) => {
  const n = Number(t);
  return String(Math.trunc(n)).length > 10 ? Math.floor(n / 1000) : n;
};

export const rewards = {
  name: 'rewards',
  init(venue) {
    venue.state.statement = {};
  },
  routes: [
    {
      method: 'GET',
      host: DATA,
      path: '/v2/activity',
      handle: (r, v) => {
        const own = v.state.statement[String(r.query.user ?? '').toLowerCase()];
        if (!own) return null;
        const types = r.query.type ? new Set(String(r.query.type).split(',').map((t) => t.trim().toUpperCase())) : null;
        const start = r.query.start !== undefined ? Number(r.query.start) : null;
        const end = r.query.end !== undefined ? Number(r.query.end) : null;
        const markets = r.query.condition ? new Set(String(r.query.condition).split(',').map((c) => c.trim().toLowerCase())) : null;
        const asc = String(r.query.sort_direction ?? 'DESC').toUpperCase() === 'ASC';
        const rows = own
          .filter((a) => !types || types.has(String(a.type).toUpperCase()))
          .filter((a) => start === null || seconds(a.timestamp) >= start)
          .filter((a) => end === null || seconds(a.timestamp) <= end)
          .filter((a) => !markets || markets.has(String(a.condition_id ?? '').toLowerCase()))
          .map((a, i) => ({ a, i }))
          .sort((x, y) => (asc ? 1 : -1) * (seconds(x.a.timestamp) - seconds(y.a.timestamp)) || x.i - y.i)
          .map((x) => x.a);
        const limit = Math.max(1, Math.min(1000, Number(r.query.limit ?? 100) || 100));
        const from = Number(r.query.cursor ?? 0) || 0;
        const next = from + limit < rows.length ? String(from + limit) : null;
        return { status: 200, body: { data: rows.slice(from, from + limit), pagination: { next_cursor: next } } };
      },
    },
  ],
};
