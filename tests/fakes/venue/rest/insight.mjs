// The venue's public reads behind the market insight views: holders, market trades (paged by
// cursor), one wallet's trades, open and closed positions, all-time profit, user stats, and the
// order-book service's market record. Tests fill venue.state.insight:
//   holders   { [conditionId]: [{ token_id, holders: [{ proxy_wallet, amount, name, ... }] }] }
//   trades    { [conditionId]: [{ proxy_wallet, side, token_id, condition_id, size, price, timestamp, transaction_hash }] }
//   positions { [wallet]: [{ token_id, condition_id, current_size, ... }] }   (open)
//   closed    { [wallet]: [ ... ] }
//   profiles  { [wallet]: { pnl, trades, join_date } }
//   markets   { [conditionId]: { tokens: [{ token_id, price, winner }], closed, market_slug } }
// Wallets and condition ids are matched in lower case.
const DATA = 'data-api.polymarket.com';
const CLOB = 'clob.polymarket.com';

const lower = (v) => String(v ?? '').toLowerCase();
const page = (rows, query, fallbackLimit = 100) => {
  const limit = Math.max(1, Number(query.limit ?? fallbackLimit) || fallbackLimit);
  const from = Math.max(0, Number(query.cursor ?? 0) || 0);
  const data = rows.slice(from, from + limit);
  const next = from + limit < rows.length ? String(from + limit) : '';
  return { status: 200, body: { data, pagination: { next_cursor: next } } };
};
const pick = (table, key) => {
  for (const [k, v] of Object.entries(table ?? {})) if (lower(k) === lower(key)) return v;
  return undefined;
};
const byTimeDesc = (a, b) => Number(b.timestamp ?? 0) - Number(a.timestamp ?? 0);

export const insight = {
  name: 'insight',
  init(venue) {
    venue.state.insight = { holders: {}, trades: {}, positions: {}, closed: {}, profiles: {}, markets: {} };
  },
  routes: [
    {
      method: 'GET',
      host: DATA,
      path: '/v2/holders',
      handle: (r, v) => {
        const groups = pick(v.state.insight.holders, r.query.condition) ?? [];
        const limit = Number(r.query.limit ?? 20) || 20;
        return { status: 200, body: { data: groups.map((g) => ({ ...g, holders: (g.holders ?? []).slice(0, limit) })) } };
      },
    },
    {
      method: 'GET',
      host: DATA,
      path: '/v2/trades',
      handle: (r, v) => {
        let rows = r.query.condition ? [...(pick(v.state.insight.trades, r.query.condition) ?? [])] : Object.values(v.state.insight.trades).flat();
        if (r.query.user) rows = rows.filter((t) => lower(t.proxy_wallet) === lower(r.query.user));
        return page(rows.sort(byTimeDesc), r.query);
      },
    },
    {
      method: 'GET',
      host: DATA,
      path: '/v2/positions',
      handle: (r, v) => {
        const table = r.query.status === 'CLOSED' ? v.state.insight.closed : v.state.insight.positions;
        let rows = [...(pick(table, r.query.user) ?? [])];
        if (r.query.condition) {
          const wanted = new Set(String(r.query.condition).split(',').map(lower));
          rows = rows.filter((p) => wanted.has(lower(p.condition_id)));
        }
        return page(rows, r.query);
      },
    },
    {
      method: 'GET',
      host: DATA,
      path: '/v2/leaderboard',
      handle: (r, v) => {
        const p = pick(v.state.insight.profiles, r.query.user);
        return { status: 200, body: { data: p && p.pnl !== undefined ? [{ proxy_wallet: lower(r.query.user), pnl: p.pnl }] : [] } };
      },
    },
    {
      method: 'GET',
      host: DATA,
      path: '/v2/user-stats',
      handle: (r, v) => {
        const p = pick(v.state.insight.profiles, r.query.user);
        return { status: 200, body: { data: { trades: p?.trades ?? null, join_date: p?.join_date ?? null } } };
      },
    },
    {
      method: 'GET',
      host: CLOB,
      path: /^\/markets\/0x[0-9a-fA-F]+$/,
      handle: (r, v) => {
        const m = pick(v.state.insight.markets, r.path.slice('/markets/'.length));
        return m ? { status: 200, body: m } : { status: 404, body: { error: 'market not found' } };
      },
    },
  ],
};
