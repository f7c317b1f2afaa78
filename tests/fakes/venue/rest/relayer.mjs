// The relayers that execute signed calls of proxy, Safe and deposit wallets: the venue's relayer
// (its user's own relayer API key in RELAYER_API_KEY / RELAYER_API_KEY_ADDRESS) and the maker's
// gateway route "/relayer" (a bearer token the gateway issued). State under venue.state.relayer:
//   keys             { key: address (lower case) } the venue accepts
//   nonce            the nonce the relayer hands out
//   finalState       the state a submitted transaction reaches (STATE_MINED unless set)
//   submitted        every accepted submission: { host, body, headers, transactionID }
//   transactions     { id: { transactionID, state, transactionHash } }
// Refusals, budgets and outages are scripted ahead of these routes with venue.script.
export const RELAYER_HOST = 'relayer-v2.polymarket.com';
export const GATEWAY_RELAYER_HOST = 'gateway.quorvellan.com';

const lc = (a) => String(a ?? '').toLowerCase();
const hex64 = (n) => `0x${n.toString(16).padStart(64, '0')}`;

// "/nonce" on the venue's relayer, "/relayer/nonce" on the gateway.
const route = (name) => new RegExp(`^(/relayer)?/${name}$`);

function authorised(r, venue) {
  const s = venue.state.relayer;
  if (r.host === RELAYER_HOST) {
    const key = r.headers.relayer_api_key;
    const owner = s.keys[key];
    if (!key || !owner) return { status: 401, body: { error: 'invalid relayer api key' } };
    if (owner !== lc(r.headers.relayer_api_key_address)) return { status: 401, body: { error: 'relayer api key does not belong to this address' } };
    return null;
  }
  const auth = r.headers.authorization ?? '';
  const issued = venue.state.gateway?.issued ?? [];
  if (!auth.startsWith('Bearer ') || !issued.some((t) => t.accessToken === auth.slice(7))) return { status: 401, body: { code: 'unauthorized', error: 'no gateway session' } };
  return null;
}

const hostOk = (r) => r.host === RELAYER_HOST || (r.host === GATEWAY_RELAYER_HOST && r.path.startsWith('/relayer/'));

export const relayer = {
  name: 'relayer',
  init(venue) {
    venue.state.relayer = { keys: {}, nonce: '0', finalState: 'STATE_MINED', submitted: [], transactions: {} };
  },
  routes: [
    {
      method: 'GET', host: RELAYER_HOST, path: '/transactions',
      handle(r, venue) {
        const refused = authorised(r, venue);
        if (refused) return refused;
        return { status: 200, body: Object.values(venue.state.relayer.transactions) };
      },
    },
    // The gateway's relayer route, as the settings card and the launch check probe it.
    {
      method: 'GET', host: GATEWAY_RELAYER_HOST, path: '/relayer/transactions',
      handle: () => ({ status: 200, body: [] }),
    },
    {
      method: 'GET', host: '*', path: route('(nonce|relay-payload)'),
      handle(r, venue) {
        if (!hostOk(r)) return null;
        const s = venue.state.relayer;
        if (r.path.endsWith('/nonce')) return { status: 200, body: { nonce: s.nonce } };
        return { status: 200, body: { address: '0x7db63fe6d62eb73fb01f8009416f4c2bb4fbda6a', nonce: s.nonce } };
      },
    },
    {
      method: 'GET', host: '*', path: route('deployed'),
      handle: (r) => (hostOk(r) ? { status: 200, body: { deployed: true } } : null),
    },
    {
      method: 'GET', host: '*', path: route('transaction'),
      handle(r, venue) {
        if (!hostOk(r)) return null;
        const t = venue.state.relayer.transactions[r.query.id];
        return { status: 200, body: t ? [t] : [] };
      },
    },
    {
      method: 'POST', host: '*', path: route('submit'),
      handle(r, venue) {
        if (!hostOk(r)) return null;
        const refused = authorised(r, venue);
        if (refused) return refused;
        const s = venue.state.relayer;
        let body;
        try {
          body = r.json();
        } catch {
          return { status: 400, body: { error: 'invalid json' } };
        }
        const n = s.submitted.length + 1;
        const transactionID = `relay-${n}`;
        const tx = { transactionID, state: s.finalState, transactionHash: hex64(0xabc000 + n), from: body?.from, to: body?.to, type: body?.type };
        s.transactions[transactionID] = tx;
        s.submitted.push({ host: r.host, body, headers: r.headers, transactionID });
        return { status: 200, body: { transactionID, state: 'STATE_NEW', transactionHash: tx.transactionHash } };
      },
    },
  ],
};
