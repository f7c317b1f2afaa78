// A fake of the venue's stream channels on loopback, scripted per connection by the test: it
// records the request line, the headers in order and every message, then does what the script
// says (send text, binary, fragments, ping, close, drop, stall, refuse, bad handshakes, TLS
// profiles). Bounded in time and connections; it also stops when its standard input closes.
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import tls from 'node:tls';
import { createRequire } from 'node:module';

const args = Object.fromEntries(process.argv.slice(2).reduce((acc, v, i, a) => (i % 2 ? acc : [...acc, [a[i].replace(/^--/, ''), a[i + 1]]]), []));
const require = createRequire(args['node-modules'] + '/');
const { WebSocketServer } = require('ws');
const script = JSON.parse(fs.readFileSync(args.script, 'utf8'));
const recordFile = args.record;
const certs = args.certs;

const record = (obj) => fs.appendFileSync(recordFile, JSON.stringify(obj) + '\n');
const maxSeconds = script.max_seconds ?? 20;
const maxConnections = script.max_connections ?? 32;
setTimeout(() => process.exit(0), maxSeconds * 1000).unref();
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();

const profiles = {
  default: {},
  tls11: { minVersion: 'TLSv1', maxVersion: 'TLSv1.1', ciphers: 'ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0' },
  cbc: { minVersion: 'TLSv1.2', maxVersion: 'TLSv1.2', ciphers: 'ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA' },
};
let secureContext = null;
if (script.tls) {
  const cert = script.cert ?? 'good';
  secureContext = tls.createSecureContext({
    key: fs.readFileSync(`${certs}/${cert}.key`),
    cert: fs.readFileSync(`${certs}/${cert}.pem`),
    ...profiles[script.profile ?? 'default'],
  });
}

const connScript = (i) => {
  const list = script.connections ?? [{}];
  return { mode: 'ok', answer_ping: true, steps: [], ...(list[Math.min(i, list.length - 1)] ?? {}) };
};

const wss = new WebSocketServer({ noServer: true, maxPayload: 256 << 20, perMessageDeflate: false, clientTracking: false });
const httpServer = http.createServer((req, res) => { res.writeHead(404); res.end(); });
httpServer.on('upgrade', (req, socket, head) => {
  const conn = socket.__conn;
  const s = connScript(conn);
  const headers = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  record({ ev: 'request', conn, line: `${req.method} ${req.url} HTTP/${req.httpVersion}`, headers });
  if (s.mode === 'status') {
    socket.end(`HTTP/1.1 ${s.status} ${http.STATUS_CODES[s.status] ?? 'Status'}\r\nContent-Length: 0\r\n\r\n`);
    return;
  }
  if (s.mode === 'bad_accept') {
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n');
    return;
  }
  if (s.mode === 'stall_ws') { socket.resume(); return; }
  wss.handleUpgrade(req, socket, head, (ws) => run(ws, conn, s));
});

function run(ws, conn, s) {
  let received = 0;
  let waiter = null;
  const check = () => { if (waiter && received >= waiter.n) { const w = waiter; waiter = null; w.resolve(); } };
  ws.on('message', (data, isBinary) => {
    const text = data.toString('utf8');
    record({ ev: 'message', conn, kind: isBinary ? 'binary' : 'text', data: text });
    if (!isBinary && text === 'PING' && s.answer_ping) ws.send('PONG');
    received++;
    check();
  });
  ws.on('ping', (d) => record({ ev: 'ping', conn, data: d.toString() }));
  ws.on('pong', (d) => record({ ev: 'pong', conn, data: d.toString() }));
  ws.on('close', (code) => record({ ev: 'closed', conn, code }));
  ws.on('error', () => {});
  const waitMessages = (n) => new Promise((resolve) => { waiter = { n, resolve }; check(); });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  (async () => {
    for (const step of s.steps) {
      if (ws.readyState !== 1) return;
      if ('wait_messages' in step) await waitMessages(step.wait_messages);
      else if ('send' in step) ws.send(step.send);
      else if ('send_binary_hex' in step) ws.send(Buffer.from(step.send_binary_hex, 'hex'), { binary: true });
      else if ('send_fragments' in step) {
        const parts = step.send_fragments;
        parts.forEach((p, i) => ws.send(p, { fin: i === parts.length - 1, binary: !!step.binary }));
      } else if ('burst' in step) {
        for (let i = 0; i < step.burst.count; i++) ws.send(step.burst.template.replaceAll('%d', String(i)));
      } else if ('send_big' in step) {
        const { bytes, fragment } = step.send_big;
        if (!fragment) ws.send(Buffer.alloc(bytes, 0x61), { binary: false });
        else for (let at = 0; at < bytes; at += fragment) ws.send(Buffer.alloc(Math.min(fragment, bytes - at), 0x61), { binary: false, fin: at + fragment >= bytes });
      } else if ('ping' in step) ws.ping(step.ping);
      else if ('close' in step) { step.close ? ws.close(step.close.code, step.close.reason) : ws.close(); }
      else if ('drop' in step) { ws.terminate(); return; }
      else if ('stall' in step) { ws._socket.pause(); return; }
      else if ('sleep_ms' in step) await sleep(step.sleep_ms);
      record({ ev: 'step', conn, step: Object.keys(step)[0] });
    }
    record({ ev: 'done', conn });
  })();
}

let connections = 0;
const onSocket = (socket) => {
  const conn = connections++;
  if (conn >= maxConnections) { socket.destroy(); return; }
  record({ ev: 'accept', conn, family: socket.remoteFamily });
  socket.on('error', () => {});
  socket.on('close', () => record({ ev: 'tcp_closed', conn }));
  const s = connScript(conn);
  if (s.mode === 'stall_tcp') { socket.resume(); return; }  // reads and drops, so a close is seen
  if (s.mode === 'close_tls') { socket.once('data', () => socket.destroy()); return; }
  if (!secureContext) { socket.__conn = conn; httpServer.emit('connection', socket); return; }
  const t = new tls.TLSSocket(socket, { isServer: true, secureContext });
  t.__conn = conn;
  t.on('error', (e) => record({ ev: 'tls_error', conn, message: String(e.message) }));
  t.on('secure', () => {
    record({ ev: 'tls', conn, protocol: t.getProtocol() });
    if (s.mode !== 'stall_tls') httpServer.emit('connection', t);
    else t.resume();
  });
};

const hosts = script.hosts ?? ['127.0.0.1'];
const servers = [];
const listen = (i, port) => {
  if (i >= hosts.length) { process.stdout.write(`PORT ${port}\n`); return; }
  const srv = net.createServer(onSocket);
  servers.push(srv);
  srv.listen({ host: hosts[i], port, ipv6Only: hosts[i].includes(':') }, () => listen(i + 1, srv.address().port));
};
listen(0, 0);
