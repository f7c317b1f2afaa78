// The maker's live-data relay (tennis ids, scores, prices, wallet tiers) and the venue's sports
// event records that football scores are read from. Tests fill venue.state.livescores:
//   ids, eventIds, rev      the live tennis id set and its revision
//   matches                 [{ eventId, players: {p1, p2}, reply }]: the relay's score replies
//   prices                  [{ conditionId, eventId, reply }]
//   events                  { [eventId]: event record }
export const RELAY_HOST = 'relay.quorvellan.live';
export const EVENTS_HOST = 'gamma-api.polymarket.com';

// The relay's match reference: 32-bit FNV-1a over the UTF-16 code units, in base 36.
function matchRef(id) {
  let h = 0x811c9dc5n;
  for (const unit of String(id).split('').map((c) => c.charCodeAt(0))) h = ((h ^ BigInt(unit)) * 0x01000193n) & 0xffffffffn;
  return h.toString(36);
}

const state = (venue) => venue.state.livescores;

function findMatch(r, venue) {
  const { p1 = '', p2 = '', ref } = r.query;
  return state(venue).matches.find((m) => {
    if (ref) return m.eventId !== undefined && matchRef(m.eventId) === ref;
    const names = [m.players?.p1, m.players?.p2];
    return (names[0] === p1 && names[1] === p2) || (names[0] === p2 && names[1] === p1);
  });
}

export const livescores = {
  name: 'livescores',
  init(venue) {
    venue.state.livescores = { ids: [], eventIds: [], rev: 'r1', matches: [], prices: [], events: {} };
  },
  routes: [
    {
      method: 'GET',
      host: RELAY_HOST,
      path: '/tennis',
      handle: (r, venue) => {
        const s = state(venue);
        if (r.query.since && r.query.since === s.rev) return { status: 200, body: { unchanged: true, rev: s.rev } };
        return { status: 200, body: { ids: s.ids, eventIds: s.eventIds, rev: s.rev } };
      },
    },
    {
      method: 'GET',
      host: RELAY_HOST,
      path: '/score',
      handle: (r, venue) => {
        const m = findMatch(r, venue);
        return { status: 200, body: m ? { found: true, players: m.players, ...m.reply } : { found: false } };
      },
    },
    {
      method: 'GET',
      host: RELAY_HOST,
      path: '/price',
      handle: (r, venue) => {
        const p = state(venue).prices.find(
          (x) => (r.query.conditionId && x.conditionId === r.query.conditionId) || (r.query.eventId && String(x.eventId) === r.query.eventId),
        );
        return { status: 200, body: p ? { found: true, ...p.reply } : { found: false } };
      },
    },
    {
      method: 'GET',
      host: RELAY_HOST,
      path: '/tiers',
      handle: (r) => ({ status: 200, body: { address: r.query.address ?? null, tier: 0 } }),
    },
    {
      // Only the events a test gave a record; others fall through to the other areas' routes.
      method: 'GET',
      host: EVENTS_HOST,
      path: /^\/events\/[^/]+$/,
      handle: (r, venue) => {
        const event = state(venue).events[decodeURIComponent(r.path.slice('/events/'.length))];
        return event ? { status: 200, body: event } : null;
      },
    },
  ],
};
