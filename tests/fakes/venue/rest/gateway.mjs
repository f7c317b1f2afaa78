// The maker's gateway: the session sign-in (challenge, verify), the navigator boards with entity
// tags and 304 answers, the live overlay and the topic boards. State under venue.state.gateway:
//   board, live, topics[slug]    what the board routes serve (null → 404)
//   blocked                      every route answers 451 geo_restricted
//   warming                      board routes answer 503 board_warming
//   tokenTtlMs                   lifetime of issued tokens (expiresAt = now + ttl)
//   challenges, issued           what the sign-in handed out, for tests to check
export const GATEWAY_HOST = 'gateway.quorvellan.com';

const geo = { status: 451, body: { code: 'geo_restricted', message: 'Trading is not available in your region.' } };

function etagOf(g, body) {
  const text = JSON.stringify(body);
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) >>> 0;
  return `"${h.toString(16)}-${text.length}"`;
}

function boardAnswer(r, venue, body) {
  const g = venue.state.gateway;
  if (g.blocked) return geo;
  if (g.warming) return { status: 503, body: { code: 'board_warming' } };
  if (body === null || body === undefined) return { status: 404, body: { code: 'not_found' } };
  const etag = etagOf(g, body);
  if (r.headers['if-none-match'] === etag) return { status: 304, headers: { etag }, body: '' };
  return { status: 200, headers: { etag }, body };
}

export const gateway = {
  name: 'gateway',
  init(venue) {
    venue.state.gateway = { board: null, live: null, topics: {}, blocked: false, warming: false, tokenTtlMs: 15 * 60_000, challenges: [], issued: [] };
  },
  routes: [
    {
      method: 'POST', host: GATEWAY_HOST, path: '/auth/challenge',
      handle(r, venue) {
        const g = venue.state.gateway;
        if (g.blocked) return geo;
        const signerAddress = String(r.json()?.signerAddress ?? '');
        if (!/^0x[0-9a-f]{40}$/.test(signerAddress)) return { status: 400, body: { code: 'bad_signer' } };
        const challengeId = `c-${g.challenges.length + 1}`;
        const message = `Sign in to the Quorvellan gateway\nsigner: ${signerAddress}\nchallenge: ${challengeId}`;
        g.challenges.push({ challengeId, message, signerAddress });
        return { status: 200, body: { challengeId, message } };
      },
    },
    {
      method: 'POST', host: GATEWAY_HOST, path: '/auth/verify',
      handle(r, venue) {
        const g = venue.state.gateway;
        if (g.blocked) return geo;
        const body = r.json() ?? {};
        const challenge = g.challenges.find((c) => c.challengeId === body.challengeId);
        if (!challenge || challenge.signerAddress !== body.signerAddress || !/^0x[0-9a-fA-F]{130}$/.test(String(body.signature)))
          return { status: 401, body: { code: 'bad_signature' } };
        const accessToken = `gw-token-${g.issued.length + 1}`;
        const expiresAt = new Date(venue.now() + g.tokenTtlMs).toISOString();
        g.issued.push({ accessToken, expiresAt, signature: body.signature, message: challenge.message, signerAddress: body.signerAddress });
        return { status: 200, body: { accessToken, expiresAt } };
      },
    },
    { method: 'GET', host: GATEWAY_HOST, path: '/navigator/board', handle: (r, v) => boardAnswer(r, v, v.state.gateway.board) },
    {
      method: 'GET', host: GATEWAY_HOST, path: '/navigator/board/live',
      handle(r, venue) {
        const g = venue.state.gateway;
        if (g.blocked) return geo;
        return g.live ? { status: 200, body: g.live } : { status: 404, body: { code: 'not_found' } };
      },
    },
    {
      method: 'GET', host: GATEWAY_HOST, path: /^\/navigator\/topics\/[^/]+$/,
      handle: (r, v) => boardAnswer(r, v, v.state.gateway.topics[decodeURIComponent(r.path.split('/').pop())] ?? null),
    },
  ],
};
