// The smallest area: a liveness route the loopback server and its tests use.
export const health = {
  name: 'health',
  routes: [{ method: 'GET', path: '/__fake/health', handle: () => ({ status: 200, body: { ok: true } }) }],
};
