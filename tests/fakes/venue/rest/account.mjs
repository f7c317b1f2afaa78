// The maker's account API (api.quorvellan.com): traders known by wallet, bearer tokens, the
// refresh cookie "qv_refresh", nickname registration, e-mail codes and the order confirmation.
//
// State (venue.state.account): traders { wallet: {nickname, public_id, confirmed, email} },
// tokens { token: wallet }, refresh { cookie value: wallet }, codes { wallet: code }. Tests seed
// traders with addTrader and script any answer ahead of these routes.
export const ACCOUNT_API_HOST = 'api.quorvellan.com';
export const EMAIL_CODE = '246810';

const acct = (venue) => venue.state.account;
let serial = 0;

function newToken(venue, wallet) {
  const token = `tok-${++serial}`;
  acct(venue).tokens[token] = wallet;
  return token;
}

function bearerWallet(r, venue) {
  const m = /^Bearer (.+)$/.exec(r.headers.authorization ?? '');
  return m ? acct(venue).tokens[m[1]] : undefined;
}

function cookie(r, name) {
  for (const part of (r.headers.cookie ?? '').split(';')) {
    const [k, ...v] = part.trim().split('=');
    if (k === name) return v.join('=');
  }
  return undefined;
}

const profile = (wallet, t) => ({
  wallet,
  nickname: t.nickname,
  public_id: t.public_id,
  nickname_confirmed: !!t.confirmed,
  email: t.email ?? null,
});

const unauthorized = { status: 401, body: { error: { code: 'invalid_token', message: 'Unauthorized' } } };
const body = (r) => {
  try {
    return r.json() ?? {};
  } catch {
    return {};
  }
};

// Seeds a trader; `refresh` also issues a refresh cookie value for the wallet.
export function addTrader(venue, wallet, fields = {}) {
  const w = wallet.toLowerCase();
  acct(venue).traders[w] = { nickname: null, public_id: null, confirmed: false, email: null, ...fields };
  return w;
}

export function issueToken(venue, wallet) {
  return newToken(venue, wallet.toLowerCase());
}

export function issueRefreshCookie(venue, wallet, value = `ref-${++serial}`) {
  acct(venue).refresh[value] = wallet.toLowerCase();
  return value;
}

export function expireTokens(venue) {
  acct(venue).tokens = {};
}

const route = (method, path, handle) => ({ method, host: ACCOUNT_API_HOST, path, handle });

export const account = {
  name: 'account',
  init(venue) {
    venue.state.account = { traders: {}, tokens: {}, refresh: {}, codes: {} };
  },
  routes: [
    route('POST', '/auth/refresh', (r, venue) => {
      const wallet = acct(venue).refresh[cookie(r, 'qv_refresh') ?? ''];
      if (!wallet) return unauthorized;
      return { status: 200, body: { accessToken: newToken(venue, wallet) } };
    }),
    route('POST', '/auth/trader/siwe/nonce', (r) => {
      const { wallet } = body(r);
      if (typeof wallet !== 'string') return { status: 400, body: { code: 'invalid_request' } };
      return { status: 200, body: { message: `Sign in to Quorvellan as ${wallet.toLowerCase()}\nNonce: ${++serial}` } };
    }),
    route('POST', '/auth/trader/siwe/verify', (r, venue) => {
      const { wallet, signature } = body(r);
      const w = String(wallet ?? '').toLowerCase();
      const t = acct(venue).traders[w];
      if (!t || !/^0x[0-9a-fA-F]{130}$/.test(String(signature ?? ''))) return unauthorized;
      return { status: 200, body: { accessToken: newToken(venue, w), ...profile(w, t) } };
    }),
    route('GET', '/wallets/lookup', (r, venue) => {
      const w = String(r.query.address ?? '').toLowerCase();
      const t = acct(venue).traders[w];
      if (!t?.nickname) return { status: 200, body: { has_nickname: false } };
      return { status: 200, body: { has_nickname: true, nickname: t.nickname, public_id: t.public_id, has_email: !!t.email } };
    }),
    route('GET', '/affiliates/me', (r, venue) => {
      const w = bearerWallet(r, venue);
      const t = w && acct(venue).traders[w];
      if (!t) return unauthorized;
      return { status: 200, body: profile(w, t) };
    }),
    route('POST', '/auth/trader/register', (r, venue) => {
      const { wallet, nickname } = body(r);
      const w = String(wallet ?? '').toLowerCase();
      const traders = acct(venue).traders;
      if (Object.values(traders).some((t) => t.nickname === nickname))
        return { status: 409, body: { error: { code: 'nickname_taken', message: 'Nickname taken' } } };
      if (traders[w]?.nickname) return { status: 409, body: { error: { code: 'wallet_already_registered', message: 'Registered' } } };
      traders[w] = { ...(traders[w] ?? {}), nickname, public_id: `p-${++serial}`, confirmed: false, email: traders[w]?.email ?? null };
      return { status: 200, body: { accessToken: newToken(venue, w), ...profile(w, traders[w]) } };
    }),
    route('POST', '/auth/trader/email/challenge', (r, venue) => {
      const w = bearerWallet(r, venue);
      if (!w) return unauthorized;
      const { email, consent } = body(r);
      if (consent !== true) return { status: 400, body: { error: { code: 'consent_required', message: 'Consent required' } } };
      acct(venue).codes[w] = { email, code: EMAIL_CODE };
      return { status: 204, body: '' };
    }),
    route('POST', '/auth/trader/email/verify', (r, venue) => {
      const w = bearerWallet(r, venue);
      if (!w) return unauthorized;
      const { email, code } = body(r);
      const sent = acct(venue).codes[w];
      if (!sent || sent.email !== email || sent.code !== code) return { status: 400, body: { error: { code: 'bad_code', message: 'Bad code' } } };
      acct(venue).traders[w].email = email;
      return { status: 204, body: '' };
    }),
    route('POST', '/auth/trader/confirm-order', (r, venue) => {
      const w = bearerWallet(r, venue);
      const t = w && acct(venue).traders[w];
      if (!t) return unauthorized;
      const { order, signature } = body(r);
      if (!order || typeof signature !== 'string') return { status: 400, body: { error: { code: 'missing_payload' } } };
      t.confirmed = true;
      return { status: 200, body: { accessToken: newToken(venue, w), ...profile(w, t) } };
    }),
  ],
};
