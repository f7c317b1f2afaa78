// A fake of the venue's live-data socket (matched-order activity, crypto prices) on loopback, run
// inside the test's own process: it records every message of every connection and answers what
// the test scripts. Plain WebSocket, or TLS when given certificates (make_certs.sh).
//
//   const feed = await startLiveDataServer({ nodeModules, certs? });
//   feed.url                        -> "ws://127.0.0.1:<port>" (or wss://)
//   feed.connections                -> [{ messages: [text], closed, code }]
//   feed.send(i, text) / feed.close(i, code?) / feed.drop(i)
//   feed.waitFor(() => condition)   -> resolves when true (bounded)
//   feed.reset()                    -> forgets every connection
//   await feed.stop()
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { createRequire } from 'node:module';
// Real time even where a test fakes the global timers and clock.
import { clearInterval, setInterval } from 'node:timers';

const realMs = () => Number(process.hrtime.bigint() / 1_000_000n);

export async function startLiveDataServer({ nodeModules, certs, cert = 'good', maxConnections = 32, answerPing = true } = {}) {
  const require = createRequire(`${nodeModules}/`);
  const { WebSocketServer } = require('ws');
  const server = certs
    ? https.createServer({ key: fs.readFileSync(`${certs}/${cert}.key`), cert: fs.readFileSync(`${certs}/${cert}.pem`) })
    : http.createServer();
  server.on('request', (_req, res) => {
    res.writeHead(404);
    res.end();
  });
  const wss = new WebSocketServer({ server, perMessageDeflate: false });
  const connections = [];
  const sockets = [];
  const changed = new Set();
  const notify = () => changed.forEach((fn) => fn());
  wss.on('connection', (ws, req) => {
    if (connections.length >= maxConnections) {
      ws.terminate();
      return;
    }
    const conn = { path: req.url, messages: [], closed: false, code: undefined };
    connections.push(conn);
    sockets.push(ws);
    ws.on('message', (data) => {
      const text = data.toString('utf8');
      conn.messages.push(text);
      if (answerPing && text === 'ping') ws.send('pong');
      if (answerPing && text === 'PING') ws.send('PONG');
      notify();
    });
    ws.on('close', (code) => {
      conn.closed = true;
      conn.code = code;
      notify();
    });
    ws.on('error', () => {});
    notify();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `${certs ? 'wss' : 'ws'}://127.0.0.1:${port}`,
    port,
    connections,
    send: (i, text) => sockets[i]?.send(text),
    close: (i, code = 1000) => sockets[i]?.close(code),
    drop: (i) => sockets[i]?.terminate(),
    // Resolves once `condition()` holds; checked on every recorded change and every 20 ms of real
    // time, for at most `timeoutMs` of real time.
    waitFor(condition, timeoutMs = 5000) {
      return new Promise((resolve, reject) => {
        const started = realMs();
        const check = () => {
          if (condition()) {
            changed.delete(check);
            clearInterval(poll);
            resolve();
          } else if (realMs() - started > timeoutMs) {
            changed.delete(check);
            clearInterval(poll);
            reject(new Error('the live-data fake did not see the expected change'));
          }
        };
        const poll = setInterval(check, 20);
        changed.add(check);
        check();
      });
    },
    // Forgets every connection (ending those still open), so the next one is number 0.
    reset() {
      for (const ws of sockets) ws.terminate();
      sockets.length = 0;
      connections.length = 0;
    },
    stop() {
      for (const ws of sockets) ws.terminate();
      wss.close();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
