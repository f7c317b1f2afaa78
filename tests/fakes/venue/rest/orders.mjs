// The venue's order API: server time, API keys from an L1-signed request, market facts (tick
// size, negative risk, fee rates), balances, and orders posted and cancelled with L2 (HMAC)
// headers. Posted orders are kept as sent, so tests can check their signatures against the
// exchange contract with an independent library. Everything lives in venue.state.orders:
//   markets[tokenId]   { tickSize, negRisk, feeRateBps, conditionId, feeRate, feeExponent, fill }
//                      fill: 'all' matches every order posted on the token at once, in full
//   balances[key]      { balance, allowances }   key: asset type ":" token id (empty for collateral)
//   creds[address]     { apiKey, secret, passphrase } of keys made so far (lower-case address)
//   posted             every accepted POST /order: { body, headers, record }
//   open               order id -> record (status "LIVE" until cancelled)
//   timeOffsetSeconds  how far the venue's clock runs ahead of the test's
//   maxSkewSeconds     when set, signed requests whose timestamp is further than this from the
//                      venue's clock are refused, as a venue refuses stale signatures
// A test can pass createVenue({ verifyL1: async (headers) => recoveredAddress }) to have the L1
// signature itself checked; without it the headers are checked for shape and address only.

export const CLOB_HOST = 'clob.polymarket.com';
const host = CLOB_HOST;

const DEFAULT_MARKET = { tickSize: '0.01', negRisk: false, feeRateBps: 0, feeRate: 0, feeExponent: 0 };
const BIG = '1000000000000000000';
const COLLATERAL_BALANCE = '1000000000';
// The exchange contracts an order may need an allowance for, all approved unless a test says not.
const SPENDERS = [
  '0x4bfb41d5b3570defd03c39a9a4d8de6bd8b8982e',
  '0xc5d563a36ae78145c45a50134d48a1215220f80a',
  '0xd91e80cf2e7be2e162c6513ced06f1dd0da35296',
  '0xe111180000d2663c0091e4f400237545b87b996b',
  '0xe2222d279d744050d28e00520010520000310f59',
  '0xe3333700ca9d93003f00f0f71f8515005f6c00aa',
];

function init(venue) {
  venue.state.orders = {
    markets: {},
    balances: {},
    creds: {},
    posted: [],
    open: {},
    builderFees: {},
    version: 2,
    timeOffsetSeconds: 0,
    maxSkewSeconds: undefined,
    nextId: 1,
  };
}

const st = (venue) => venue.state.orders;
const market = (venue, token) => ({ ...DEFAULT_MARKET, ...(st(venue).markets[token] ?? {}) });
const unauthorized = (why) => ({ status: 401, body: { error: `Unauthorized/Invalid api key (${why})` } });
const venueSeconds = (venue) => Math.floor(venue.now() / 1000) + st(venue).timeOffsetSeconds;
const staleStamp = (venue, stamp) => {
  const max = st(venue).maxSkewSeconds;
  return typeof max === 'number' && Math.abs(Number(stamp) - venueSeconds(venue)) > max;
};

// ---- auth --------------------------------------------------------------------------------------

async function checkL1(r, venue) {
  const h = r.headers;
  if (!/^0x[0-9a-fA-F]{40}$/.test(h.poly_address ?? '')) return 'address';
  if (!/^0x[0-9a-fA-F]{130}$/.test(h.poly_signature ?? '')) return 'signature';
  if (!/^\d+$/.test(h.poly_timestamp ?? '') || !/^\d+$/.test(h.poly_nonce ?? '')) return 'timestamp';
  if (staleStamp(venue, h.poly_timestamp)) return 'stale timestamp';
  const verify = venue.options.verifyL1;
  if (verify) {
    const recovered = await verify({
      POLY_ADDRESS: h.poly_address,
      POLY_SIGNATURE: h.poly_signature,
      POLY_TIMESTAMP: h.poly_timestamp,
      POLY_NONCE: h.poly_nonce,
    });
    if (String(recovered).toLowerCase() !== h.poly_address.toLowerCase()) return 'signer';
  }
  return null;
}

function base64UrlToBytes(text) {
  const b64 = text.replace(/-/g, '+').replace(/_/g, '/');
  const bin = atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4));
  return Uint8Array.from(bin, (c) => c.charCodeAt(0));
}

async function hmac(secret, message) {
  const key = await crypto.subtle.importKey('raw', base64UrlToBytes(secret), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  const sig = new Uint8Array(await crypto.subtle.sign('HMAC', key, new TextEncoder().encode(message)));
  return btoa(String.fromCharCode(...sig)).replace(/\+/g, '-').replace(/\//g, '_');
}

// The owner of valid L2 headers, or an answer refusing them.
async function checkL2(r, venue) {
  const h = r.headers;
  const owner = (h.poly_address ?? '').toLowerCase();
  const creds = st(venue).creds[owner];
  if (!creds || creds.apiKey !== h.poly_api_key) return { refusal: unauthorized('key') };
  if (creds.passphrase !== h.poly_passphrase) return { refusal: unauthorized('passphrase') };
  if (!/^\d+$/.test(h.poly_timestamp ?? '')) return { refusal: unauthorized('timestamp') };
  if (staleStamp(venue, h.poly_timestamp)) return { refusal: unauthorized('stale timestamp') };
  const expected = await hmac(creds.secret, `${h.poly_timestamp}${r.method}${r.path}${r.body ?? ''}`);
  if (expected !== h.poly_signature) return { refusal: unauthorized('signature') };
  return { owner, creds };
}

const l2 = (handle) => async (r, venue) => {
  const auth = await checkL2(r, venue);
  return auth.refusal ?? handle(r, venue, auth);
};

function makeCreds(venue, address) {
  const n = st(venue).nextId++;
  const hex = n.toString(16).padStart(12, '0');
  const secretBytes = Array.from({ length: 32 }, (_, i) => (n * 31 + i * 7) & 0xff);
  const creds = {
    apiKey: `00000000-0000-4000-8000-${hex}`,
    secret: btoa(String.fromCharCode(...secretBytes)).replace(/\+/g, '-').replace(/\//g, '_'),
    passphrase: `pass${hex}`,
  };
  st(venue).creds[address.toLowerCase()] = creds;
  return creds;
}

// ---- orders ------------------------------------------------------------------------------------

function recordOf(order, id, orderType, owner) {
  const sideText = order.side === 'BUY' || order.side === 0 ? 'BUY' : 'SELL';
  const maker = Number(order.makerAmount) / 1e6;
  const taker = Number(order.takerAmount) / 1e6;
  const size = sideText === 'BUY' ? taker : maker;
  const price = sideText === 'BUY' ? maker / taker : taker / maker;
  return {
    id,
    status: 'LIVE',
    owner,
    maker_address: order.maker,
    asset_id: String(order.tokenId),
    side: sideText,
    original_size: String(size),
    size_matched: '0',
    price: String(Math.round(price * 1e6) / 1e6),
    order_type: orderType,
    created_at: Math.floor(Number(order.timestamp) / 1000) || 0,
  };
}

function cancel(venue, ids) {
  const canceled = [];
  const not_canceled = {};
  for (const id of ids) {
    const rec = st(venue).open[id];
    if (rec && rec.status === 'LIVE') {
      rec.status = 'CANCELED';
      canceled.push(id);
    } else not_canceled[id] = rec ? 'order already canceled or matched' : 'order not found';
  }
  return { status: 200, body: { canceled, not_canceled } };
}

const liveIds = (venue, owner, keep = () => true) =>
  Object.values(st(venue).open)
    .filter((o) => o.owner === owner && o.status === 'LIVE' && keep(o))
    .map((o) => o.id);

const tokenOf = (r) => r.query.token_id ?? '';

export const orders = {
  name: 'orders',
  init,
  routes: [
    { method: 'GET', host, path: '/ok', handle: () => ({ status: 200, body: '"OK"' }) },
    {
      method: 'GET',
      host,
      path: '/time',
      handle: (r, v) => ({ status: 200, body: String(venueSeconds(v)) }),
    },
    { method: 'GET', host, path: '/version', handle: (r, v) => ({ status: 200, body: { version: st(v).version } }) },
    {
      method: 'GET',
      host,
      path: '/auth/derive-api-key',
      handle: async (r, v) => {
        const bad = await checkL1(r, v);
        if (bad) return unauthorized(bad);
        const creds = st(v).creds[r.headers.poly_address.toLowerCase()];
        return creds ? { status: 200, body: creds } : { status: 400, body: { error: 'Could not derive api key!' } };
      },
    },
    {
      method: 'POST',
      host,
      path: '/auth/api-key',
      handle: async (r, v) => {
        const bad = await checkL1(r, v);
        if (bad) return unauthorized(bad);
        return { status: 200, body: makeCreds(v, r.headers.poly_address) };
      },
    },
    {
      method: 'GET',
      host,
      path: '/tick-size',
      handle: (r, v) => ({ status: 200, body: { minimum_tick_size: Number(market(v, tokenOf(r)).tickSize) } }),
    },
    { method: 'GET', host, path: '/neg-risk', handle: (r, v) => ({ status: 200, body: { neg_risk: market(v, tokenOf(r)).negRisk } }) },
    { method: 'GET', host, path: '/fee-rate', handle: (r, v) => ({ status: 200, body: { base_fee: market(v, tokenOf(r)).feeRateBps } }) },
    {
      method: 'GET',
      host,
      path: /^\/markets-by-token\/[^/]+$/,
      handle: (r, v) => {
        const condition = st(v).markets[decodeURIComponent(r.path.split('/').pop())]?.conditionId;
        return condition ? { status: 200, body: { condition_id: condition } } : { status: 404, body: { error: 'market not found' } };
      },
    },
    {
      method: 'GET',
      host,
      path: /^\/clob-markets\/[^/]+$/,
      handle: (r, v) => {
        const condition = decodeURIComponent(r.path.split('/').pop());
        const tokens = Object.entries(st(v).markets).filter(([, m]) => m.conditionId === condition);
        if (tokens.length === 0) return { status: 404, body: { error: 'market not found' } };
        const m = market(v, tokens[0][0]);
        return {
          status: 200,
          body: { t: tokens.map(([t]) => ({ t })), mts: Number(m.tickSize), nr: m.negRisk, fd: { r: m.feeRate, e: m.feeExponent } },
        };
      },
    },
    {
      method: 'GET',
      host,
      path: /^\/fees\/builder-fees\/[^/]+$/,
      handle: (r, v) => {
        const fees = st(v).builderFees[decodeURIComponent(r.path.split('/').pop())] ?? { maker: 0, taker: 0 };
        return { status: 200, body: { builder_maker_fee_rate_bps: fees.maker, builder_taker_fee_rate_bps: fees.taker } };
      },
    },
    {
      method: 'GET',
      host,
      path: '/balance-allowance',
      handle: l2((r, v) => {
        const key = `${r.query.asset_type ?? ''}:${r.query.token_id ?? ''}`;
        const fallback = r.query.asset_type === 'COLLATERAL' ? COLLATERAL_BALANCE : '0';
        const entry = st(v).balances[key] ?? { balance: fallback };
        return { status: 200, body: { balance: entry.balance, allowances: entry.allowances ?? Object.fromEntries(SPENDERS.map((a) => [a, BIG])) } };
      }),
    },
    { method: 'GET', host, path: '/balance-allowance/update', handle: l2(() => ({ status: 200, body: '' })) },
    {
      method: 'POST',
      host,
      path: '/order',
      handle: l2((r, v, { owner, creds }) => {
        const body = r.json();
        const order = body?.order;
        if (!order || typeof order.signature !== 'string') return { status: 400, body: { error: 'Invalid order payload' } };
        if (body.owner !== creds.apiKey) return { status: 400, body: { error: 'the order owner has to be the owner of the API KEY' } };
        const id = `0x${(st(v).nextId++).toString(16).padStart(64, '0')}`;
        const record = recordOf(order, id, body.orderType, owner);
        st(v).posted.push({ body, headers: r.headers, record });
        st(v).open[id] = record;
        if (market(v, record.asset_id).fill === 'all') {
          record.status = 'MATCHED';
          record.size_matched = record.original_size;
          const making = (Number(order.makerAmount) / 1e6).toString();
          const taking = (Number(order.takerAmount) / 1e6).toString();
          return {
            status: 200,
            body: { success: true, errorMsg: '', orderID: id, status: 'matched', makingAmount: making, takingAmount: taking, transactionsHashes: ['0x' + '1'.repeat(64)] },
          };
        }
        return {
          status: 200,
          body: { success: true, errorMsg: '', orderID: id, status: 'live', makingAmount: '', takingAmount: '', transactionsHashes: [] },
        };
      }),
    },
    { method: 'DELETE', host, path: '/order', handle: l2((r, v) => cancel(v, [String(r.json()?.orderID ?? '')])) },
    { method: 'DELETE', host, path: '/orders', handle: l2((r, v) => cancel(v, (r.json() ?? []).map(String))) },
    { method: 'DELETE', host, path: '/cancel-all', handle: l2((r, v, { owner }) => cancel(v, liveIds(v, owner))) },
    {
      method: 'DELETE',
      host,
      path: '/cancel-market-orders',
      handle: l2((r, v, { owner }) => {
        const { market: conditionId, asset_id: token } = r.json() ?? {};
        const conditionOf = (o) => st(v).markets[o.asset_id]?.conditionId;
        return cancel(v, liveIds(v, owner, (o) => (!token || o.asset_id === token) && (!conditionId || conditionOf(o) === conditionId)));
      }),
    },
    {
      method: 'GET',
      host,
      path: /^\/data\/order\/[^/]+$/,
      handle: l2((r, v, { owner }) => {
        const rec = st(v).open[decodeURIComponent(r.path.split('/').pop())];
        return rec && rec.owner === owner ? { status: 200, body: rec } : { status: 404, body: { error: 'order not found' } };
      }),
    },
    {
      method: 'GET',
      host,
      path: '/data/orders',
      handle: l2((r, v, { owner }) => {
        const data = Object.values(st(v).open).filter((o) => o.owner === owner && o.status === 'LIVE' && (!r.query.asset_id || o.asset_id === r.query.asset_id));
        return { status: 200, body: { data, next_cursor: 'LTE=', limit: 500, count: data.length } };
      }),
    },
  ],
};
