// A loopback HTTP proxy for tests of the real program: CONNECT tunnels to the venue's host names
// end at the fake venue's HTTPS server (fake_rest.mjs), which presents the test certificate under
// the real name; every other host is refused, so nothing the program sends leaves the machine.
import http from 'node:http';
import net from 'node:net';

// routes: { 'clob.polymarket.com': port, ... } or a function (host) => port | undefined.
export async function startConnectProxy(routes) {
  const route = typeof routes === 'function' ? routes : (host) => routes[host];
  const tunnels = [];
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    // Plain requests through the proxy are never forwarded.
    res.writeHead(403, { 'content-type': 'text/plain' });
    res.end('only CONNECT to routed hosts\n');
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.on('connect', (req, client, head) => {
    const [host, portText] = String(req.url).split(/:(?=\d+$)/);
    const target = portText === '443' ? route(host.toLowerCase()) : undefined;
    tunnels.push({ host, port: Number(portText), routed: target !== undefined });
    if (target === undefined) {
      client.end('HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n');
      return;
    }
    const upstream = net.connect(target, '127.0.0.1', () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head?.length) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    sockets.add(upstream);
    upstream.on('close', () => sockets.delete(upstream));
    const drop = () => {
      upstream.destroy();
      client.destroy();
    };
    upstream.on('error', drop);
    client.on('error', drop);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    url: `http://127.0.0.1:${server.address().port}`,
    // Every CONNECT seen: { host, port, routed }.
    tunnels,
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}
