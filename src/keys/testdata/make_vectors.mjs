// Writes vectors.json: addresses and signatures computed by viem, the reference the native signer
// is checked against byte for byte. Run from the repository root:
//   node src/keys/testdata/make_vectors.mjs            (rewrites vectors.json)
//   node src/keys/testdata/make_vectors.mjs --stdout   (prints them; the signer test does this)
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const viemPath = join(here, '../../../web/node_modules/viem/_esm/index.js');
const accountsPath = join(here, '../../../web/node_modules/viem/_esm/accounts/index.js');
const { keccak256, hashMessage, toHex, stringToBytes } = await import(pathToFileURL(viemPath));
const { privateKeyToAccount } = await import(pathToFileURL(accountsPath));

const N = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;
const hex32 = (v) => '0x' + v.toString(16).padStart(64, '0');
// Fixed "random" values, derived by hashing a label so the file is reproducible.
const pseudo = (label) => BigInt(keccak256(stringToBytes(label))) % (N - 1n) + 1n;

const keys = [
  hex32(1n),
  hex32(N - 1n),
  '0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80', // first Hardhat account
  hex32(pseudo('qv-key-1')),
  hex32(pseudo('qv-key-2')),
  hex32(pseudo('qv-key-3')),
];
const digests = [
  hex32(0n),
  hex32(1n),
  keccak256(stringToBytes('hello')),
  hex32(N - 1n),
  hex32(pseudo('qv-digest-1')),
];
const messages = [
  '0x',
  toHex(stringToBytes('hello')),
  keccak256(stringToBytes('thirty-two bytes')),
  '0xfffe80c3289f00ff',
];

const out = { keys: [], messages: messages.map((m) => ({ message: m, digest: hashMessage({ raw: m }) })) };
for (const pk of keys) {
  const account = privateKeyToAccount(pk);
  const entry = { privateKey: pk, address: account.address.toLowerCase(), hashes: [], personal: [] };
  for (const hash of digests) entry.hashes.push({ digest: hash, signature: await account.sign({ hash }) });
  for (const raw of messages) entry.personal.push({ message: raw, signature: await account.signMessage({ message: { raw } }) });
  out.keys.push(entry);
}
const text = JSON.stringify(out, null, 1) + '\n';
if (process.argv.includes('--stdout')) {
  process.stdout.write(text);
} else {
  writeFileSync(join(here, 'vectors.json'), text);
  console.log(`wrote ${out.keys.length} keys to vectors.json`);
}
