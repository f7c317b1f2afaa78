// Polygon JSON-RPC endpoints: the chain reads the program makes (token balances, wallet code, Safe
// owners, the deposit-wallet factory's beacon), alone or inside one Multicall3 aggregate3 call.
//
// State (venue.state.chain): balances { token: { holder: base units as text } }, code { address:
// hex }, owners { address: [addresses] } (getOwners), owner { address: address } (owner()),
// beacons { factory: address }, reverts (Set of "address:selector" that revert), calls (each
// eth_call and eth_getCode seen, with the endpoint's host). Addresses are lower-case. Tests seed it
// with setBalance, setCode, ... and script whole-endpoint failures by host ahead of these routes.
// Per endpoint: revertOn(venue, { host, to, selector, data }) makes calls and gas estimates revert
// there only (with revert data when given), rateLimit(venue, host) answers 429 there; approvals
// { "owner|operator": true } answer isApprovedForAll, allowances { "token|owner|spender": units }
// answer allowance, and gas is what eth_estimateGas answers for a call that does not revert.
// Outcome tokens (ERC-1155): positions { "contract|tokenId|holder": base units } answer
// balanceOfBatch; set them with setPosition (token ids in decimal).
export const RPC_HOSTS = ['polygon-rpc.com', 'polygon-bor-rpc.publicnode.com', '1rpc.io'];
export const MULTICALL3 = '0xca11bde05977b3631167028862be2a173976ca11';

const SEL = {
  balanceOf: '70a08231', owner: '8da5cb5b', getOwners: 'a0e67e2b', beacon: '49493a4d', aggregate3: '82ad56cb',
  isApprovedForAll: 'e985e9c5', allowance: 'dd62ed3e', balanceOfBatch: '4e1273f4',
};
// Calls that change state on the real chain: simulated here as succeeding (with a true word where
// they answer a bool) unless a test makes them revert.
const WRITES = { a22cb465: '', '095ea7b3': '1'.padStart(64, '0'), '9e7212ad': '', '5b63685e': '', '34ee9791': '' };

const chain = (venue) => venue.state.chain;
const lc = (a) => String(a).toLowerCase();
const word = (hex) => hex.padStart(64, '0');
const uintWord = (n) => word(BigInt(n).toString(16));
const addrWord = (a) => word(lc(a).replace(/^0x/, ''));
const padRight = (hex) => hex + '0'.repeat((64 - (hex.length % 64)) % 64);

export function setBalance(venue, token, holder, baseUnits) {
  const b = chain(venue).balances;
  (b[lc(token)] ??= {})[lc(holder)] = String(baseUnits);
}
export const setCode = (venue, address, hex) => void (chain(venue).code[lc(address)] = hex);
export const setOwners = (venue, address, owners) => void (chain(venue).owners[lc(address)] = owners.map(lc));
export const setOwner = (venue, address, owner) => void (chain(venue).owner[lc(address)] = lc(owner));
export const setBeacon = (venue, factory, beacon) => void (chain(venue).beacons[lc(factory)] = lc(beacon));
export const revertCall = (venue, address, selector) => chain(venue).reverts.add(`${lc(address)}:${selector}`);
export const revertOn = (venue, { host, to = '*', selector = '*', data }) =>
  void chain(venue).hostReverts.push({ host, to: to === '*' ? '*' : lc(to), selector, data });
export const rateLimit = (venue, host) => void chain(venue).limited.add(host);
export const setPosition = (venue, contract, tokenId, holder, baseUnits) =>
  void (chain(venue).positions[`${lc(contract)}|${BigInt(tokenId)}|${lc(holder)}`] = String(baseUnits));
export const setApproval = (venue, owner, operator, approved = true) => void (chain(venue).approvals[`${lc(owner)}|${lc(operator)}`] = approved);

class Revert extends Error {
  constructor(message, data) {
    super(message);
    this.data = data;
  }
}

function hostRevert(venue, host, to, sel) {
  const hit = chain(venue).hostReverts.find((h) => h.host === host && (h.to === '*' || h.to === lc(to)) && (h.selector === '*' || h.selector === sel));
  if (hit) throw new Revert('execution reverted', hit.data);
}

// One call: hex data without "0x" in, hex result without "0x" out; throws Revert.
function call(venue, to, data) {
  const c = chain(venue);
  const sel = data.slice(0, 8);
  const target = lc(to);
  if (c.reverts.has(`${target}:${sel}`)) throw new Revert('execution reverted');
  if (sel === SEL.balanceOf) {
    const holder = `0x${data.slice(8 + 24, 8 + 64)}`;
    return uintWord(c.balances[target]?.[holder] ?? '0');
  }
  if (sel === SEL.owner) {
    const owner = c.owner[target];
    if (!owner) throw new Revert('execution reverted');
    return addrWord(owner);
  }
  if (sel === SEL.getOwners) {
    const owners = c.owners[target];
    if (!owners) throw new Revert('execution reverted');
    return uintWord(32) + uintWord(owners.length) + owners.map(addrWord).join('');
  }
  if (sel === SEL.beacon) {
    const beacon = c.beacons[target];
    if (!beacon) throw new Revert('execution reverted');
    return addrWord(beacon);
  }
  if (sel === SEL.isApprovedForAll) {
    const owner = `0x${data.slice(8 + 24, 8 + 64)}`;
    const operator = `0x${data.slice(8 + 64 + 24, 8 + 128)}`;
    return uintWord(c.approvals[`${owner}|${operator}`] ? 1 : 0);
  }
  if (sel === SEL.allowance) {
    const owner = `0x${data.slice(8 + 24, 8 + 64)}`;
    const spender = `0x${data.slice(8 + 64 + 24, 8 + 128)}`;
    return uintWord(c.allowances[`${target}|${owner}|${spender}`] ?? '0');
  }
  if (sel === SEL.balanceOfBatch) {
    const args = data.slice(8);
    const at = (hexOffset) => Number(BigInt(`0x${args.slice(hexOffset, hexOffset + 64)}`));
    const list = (start) => Array.from({ length: at(start) }, (_, i) => args.slice(start + 64 + i * 64, start + 128 + i * 64));
    const holders = list(at(0) * 2).map((w) => `0x${w.slice(24)}`);
    const ids = list(at(64) * 2).map((w) => BigInt(`0x${w}`));
    return uintWord(32) + uintWord(ids.length) + ids.map((id, i) => uintWord(c.positions[`${target}|${id}|${holders[i]}`] ?? '0')).join('');
  }
  if (sel === SEL.aggregate3 && target === MULTICALL3) return aggregate3(venue, data.slice(8));
  if (sel in WRITES) return WRITES[sel];
  throw new Revert('execution reverted');
}

// aggregate3((address target, bool allowFailure, bytes callData)[]) → (bool success, bytes)[]
function aggregate3(venue, args) {
  const at = (hexOffset) => Number(BigInt(`0x${args.slice(hexOffset, hexOffset + 64)}`));
  const arrayStart = at(0) * 2;
  const n = at(arrayStart);
  const heads = arrayStart + 64;
  const results = [];
  for (let i = 0; i < n; i++) {
    const tuple = heads + at(heads + i * 64) * 2;
    const target = `0x${args.slice(tuple + 24, tuple + 64)}`;
    const allowFailure = at(tuple + 64) !== 0;
    const bytesAt = tuple + at(tuple + 128) * 2;
    const len = at(bytesAt);
    const data = args.slice(bytesAt + 64, bytesAt + 64 + len * 2);
    chain(venue).calls.push({ method: 'eth_call', to: lc(target), selector: data.slice(0, 8), via: 'multicall' });
    try {
      results.push([true, call(venue, target, data)]);
    } catch (e) {
      if (!allowFailure) throw e;
      results.push([false, '']);
    }
  }
  const encoded = results.map(([ok, hex]) => uintWord(ok ? 1 : 0) + uintWord(64) + uintWord(hex.length / 2) + padRight(hex));
  let offset = n * 32;
  const offsets = encoded.map((e) => {
    const o = uintWord(offset);
    offset += e.length / 2;
    return o;
  });
  return uintWord(32) + uintWord(n) + offsets.join('') + encoded.join('');
}

function answer(venue, host, msg) {
  const { id, method, params = [] } = msg ?? {};
  const reply = (result) => ({ jsonrpc: '2.0', id, result });
  const fail = (code, message, data) => ({ jsonrpc: '2.0', id, error: { code, message, ...(data ? { data } : {}) } });
  if (method === 'eth_chainId' || method === 'net_version') return reply(method === 'eth_chainId' ? '0x89' : '137');
  if (method === 'eth_blockNumber') return reply('0x1000');
  if (method === 'eth_getCode') {
    chain(venue).calls.push({ method, to: lc(params[0]), host });
    return reply(chain(venue).code[lc(params[0])] ?? '0x');
  }
  if (method === 'eth_call') {
    const { to, data = '0x' } = params[0] ?? {};
    const hex = String(data).replace(/^0x/, '');
    chain(venue).calls.push({ method, to: lc(to), selector: hex.slice(0, 8), host });
    try {
      hostRevert(venue, host, to, hex.slice(0, 8));
      return reply(`0x${call(venue, to, hex)}`);
    } catch (e) {
      if (e instanceof Revert) return fail(3, 'execution reverted', e.data);
      throw e;
    }
  }
  if (method === 'eth_estimateGas') {
    const { to, data = '0x' } = params[0] ?? {};
    const hex = String(data).replace(/^0x/, '');
    chain(venue).calls.push({ method, to: lc(to), selector: hex.slice(0, 8), host });
    try {
      hostRevert(venue, host, to, hex.slice(0, 8));
      if (chain(venue).reverts.has(`${lc(to)}:${hex.slice(0, 8)}`)) throw new Revert('execution reverted');
      return reply(`0x${BigInt(chain(venue).gas).toString(16)}`);
    } catch (e) {
      if (e instanceof Revert) return fail(3, 'execution reverted', e.data);
      throw e;
    }
  }
  return fail(-32601, `the method ${method} does not exist/is not available`);
}

export const chainRpc = {
  name: 'chain-rpc',
  init(venue) {
    venue.state.chain = {
      balances: {}, code: {}, owners: {}, owner: {}, beacons: {}, reverts: new Set(), calls: [],
      hostReverts: [], limited: new Set(), approvals: {}, allowances: {}, positions: {}, gas: 100_000,
    };
  },
  routes: [
    {
      method: 'POST',
      host: new RegExp(`^(${RPC_HOSTS.map((h) => h.replace(/\./g, '\\.')).join('|')})$`),
      path: '*',
      // Public RPC endpoints answer browsers from any origin.
      cors: (r) => ({
        'access-control-allow-origin': '*',
        'access-control-allow-methods': 'POST, OPTIONS',
        'access-control-allow-headers': r.headers['access-control-request-headers'] ?? 'content-type',
      }),
      handle(r, venue) {
        if (venue.state.chain.limited.has(r.host)) {
          venue.state.chain.calls.push({ method: 'limited', host: r.host });
          return { status: 429, body: { jsonrpc: '2.0', id: null, error: { code: -32005, message: 'rate limit exceeded' } } };
        }
        let msg;
        try {
          msg = r.json();
        } catch {
          return { status: 400, body: { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } } };
        }
        const out = Array.isArray(msg) ? msg.map((m) => answer(venue, r.host, m)) : answer(venue, r.host, msg);
        return { status: 200, body: out };
      },
    },
  ],
};
