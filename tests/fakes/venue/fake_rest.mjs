// Serves the fake venue's REST side (rest/venue.mjs) on loopback over HTTPS with the test
// certificates (make_certs.sh), for tests that drive the real program. End-to-end tests import
// startRestServer and script the venue in process; run as a program it serves an unscripted
// venue and prints "PORT <n>" (it stops when its standard input closes or after --max-seconds).
import fs from 'node:fs';
import https from 'node:https';
import { pathToFileURL } from 'node:url';
import { createVenue } from './rest/venue.mjs';

export async function startRestServer(venue, { certs, cert = 'good', port = 0 } = {}) {
  const server = https.createServer(
    { key: fs.readFileSync(`${certs}/${cert}.key`), cert: fs.readFileSync(`${certs}/${cert}.pem`) },
    (req, res) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', async () => {
        try {
          const host = req.headers.host ?? 'localhost';
          const answer = await venue.handle({
            method: req.method,
            url: new URL(req.url, `https://${host}`),
            headers: req.headers,
            body: Buffer.concat(chunks).toString('utf8'),
          });
          if (answer.delayMs) await new Promise((r) => setTimeout(r, answer.delayMs));
          res.writeHead(answer.status, answer.headers);
          res.end(answer.body);
        } catch (e) {
          res.writeHead(500, { 'content-type': 'text/plain' });
          res.end(String(e?.stack ?? e));
        }
      });
    },
  );
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    server,
    port: server.address().port,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const args = Object.fromEntries(
    process.argv.slice(2).reduce((acc, v, i, a) => (i % 2 ? acc : [...acc, [a[i].replace(/^--/, ''), a[i + 1]]]), []),
  );
  const running = await startRestServer(createVenue(), { certs: args.certs });
  process.stdout.write(`PORT ${running.port}\n`);
  setTimeout(() => process.exit(0), Number(args['max-seconds'] ?? 60) * 1000).unref();
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
}
