// @vitest-environment node
import net from 'node:net';
import { afterAll, beforeAll, expect, test } from 'vitest';
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { startConnectProxy } from '../../tests/fakes/venue/connect_proxy.mjs';

let echo: net.Server;
let proxy: { port: number; tunnels: unknown[]; close(): Promise<void> };
beforeAll(async () => {
  echo = net.createServer((s) => s.pipe(s));
  await new Promise<void>((r) => echo.listen(0, '127.0.0.1', r));
  proxy = await startConnectProxy({ 'clob.polymarket.com': (echo.address() as net.AddressInfo).port });
});
afterAll(async () => {
  await proxy.close();
  echo.close();
});

// The proxy's status line for a CONNECT to `target`, and what comes back through the tunnel.
function connect(target: string): Promise<{ status: string; echoed: string }> {
  return new Promise((resolve, reject) => {
    const s = net.connect(proxy.port, '127.0.0.1', () => s.write(`CONNECT ${target} HTTP/1.1\r\nHost: ${target}\r\n\r\n`));
    let got = '';
    s.on('data', (d) => {
      got += d.toString();
      if (got.includes('\r\n\r\n') && got.startsWith('HTTP/1.1 200') && !got.includes('ping')) s.write('ping');
      if (got.includes('ping') || got.startsWith('HTTP/1.1 403')) s.end();
    });
    s.on('close', () => resolve({ status: got.split('\r\n')[0]!, echoed: got.split('\r\n\r\n')[1] ?? '' }));
    s.on('error', reject);
  });
}

test.each([
  ['clob.polymarket.com:443', 'HTTP/1.1 200 Connection Established', 'ping'],
  ['clob.polymarket.com:80', 'HTTP/1.1 403 Forbidden', ''],
  ['example.com:443', 'HTTP/1.1 403 Forbidden', ''],
])('a CONNECT to %s is answered %s', async (target, status, echoed) => {
  expect(await connect(target)).toEqual({ status, echoed });
});
