// A fake of the venue's live-data sockets (the public one and the authenticated second-generation
// one) on loopback, for web tests and other Node peers. It records every connection's path and
// messages, answers the keep-alive texts, and lets the test answer, push and close by hand or
// through `onMessage`. The `ws` server class is handed in; with `tls` ({ key, cert } in PEM, for
// instance the "good" leaf of make_certs.sh) it speaks wss for browsers that dial the venue's name.
//
//   const fake = await startLiveDataFake({ WebSocketServer });
//   fake.url('/v2') -> 'ws://127.0.0.1:PORT/v2'
//   fake.connections[i] -> { index, path, messages, send(text), close(code), closed, closeCode }
// Node's own timers, so tests that fake the global clock still get real time-outs here.
import { createServer } from 'node:https';
import { setTimeout as realSetTimeout, clearTimeout as realClearTimeout } from 'node:timers';

export async function startLiveDataFake({ WebSocketServer, onMessage, answerPings = true, maxConnections = 64, maxSeconds = 60, tls } = {}) {
  let server = null;
  let wss;
  if (tls) {
    server = createServer({ key: tls.key, cert: tls.cert }, (_req, res) => res.writeHead(404).end());
    wss = new WebSocketServer({ server, perMessageDeflate: false });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  } else {
    wss = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
    await new Promise((resolve) => wss.once('listening', resolve));
  }
  const port = (server ?? wss).address().port;
  const connections = [];
  const waiters = new Set();
  const settle = () => {
    for (const w of [...waiters]) if (w.check()) waiters.delete(w);
  };
  wss.on('connection', (ws, req) => {
    if (connections.length >= maxConnections) {
      ws.close(1013);
      return;
    }
    const conn = {
      index: connections.length,
      path: req.url,
      messages: [],
      closed: false,
      closeCode: null,
      send: (text) => ws.send(typeof text === 'string' ? text : JSON.stringify(text)),
      close: (code = 1000) => ws.close(code),
      socket: ws,
    };
    connections.push(conn);
    ws.on('message', (data) => {
      const text = data.toString('utf8');
      conn.messages.push(text);
      if (answerPings && text === 'PING') ws.send('PONG');
      if (answerPings && text === 'ping') ws.send('pong');
      try {
        onMessage?.(conn, text);
      } catch {
        // A script's fault is the test's to see in what it recorded.
      }
      settle();
    });
    ws.on('close', (code) => {
      conn.closed = true;
      conn.closeCode = code;
      settle();
    });
    settle();
  });
  const stopTimer = realSetTimeout(() => wss.close(), maxSeconds * 1000);
  stopTimer.unref?.();
  return {
    port,
    url: (path = '/') => `${tls ? 'wss' : 'ws'}://127.0.0.1:${port}${path}`,
    connections,
    // Resolves once check() holds (checked on every connection, message and close).
    until(check, timeoutMs = 3000) {
      return new Promise((resolve, reject) => {
        const w = { check: () => (check() ? (realClearTimeout(w.timer), resolve(), true) : false) };
        w.timer = realSetTimeout(() => {
          waiters.delete(w);
          reject(new Error('live-data fake: condition not met in time'));
        }, timeoutMs);
        if (!w.check()) waiters.add(w);
      });
    },
    stop() {
      realClearTimeout(stopTimer);
      for (const c of connections) c.socket.terminate();
      return new Promise((resolve) => wss.close(() => (server ? server.close(() => resolve()) : resolve())));
    },
  };
}
