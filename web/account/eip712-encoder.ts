// A self-contained EIP-712 encoder, the signer bridge's first: it gives viem's digest, also for a
// message viem refuses that is still well formed (an address in a case that fails its checksum
// test, an integer written as a decimal or hex text), so a valid order is not lost to one
// library's strictness. It remembers the type hashes and domain separators it has worked out, so
// an order costs two keccak rounds instead of five. It shares nothing with viem but keccak.
import { keccak256 } from "viem";

type Field = { name: string; type: string };
type Types = Record<string, readonly Field[]>;

const DOMAIN_FIELDS: Array<[string, string]> = [
  ["name", "string"],
  ["version", "string"],
  ["chainId", "uint256"],
  ["verifyingContract", "address"],
  ["salt", "bytes32"],
];

const enc = new TextEncoder();
const hexOfBytes = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
const word = (n: bigint) => n.toString(16).padStart(64, "0");
const keccakHex = (hex: string) => keccak256(`0x${hex}`).slice(2);
const keccakText = (text: string) => keccak256(enc.encode(text)).slice(2);

// Worked-out hashes by what they were worked out of, a few hundred at most: type texts, domains.
const MEMO_LIMIT = 256;
function remembered(memo: Map<string, string>, key: string, work: () => string): string {
  let v = memo.get(key);
  if (v === undefined) {
    v = work();
    if (memo.size >= MEMO_LIMIT) memo.clear();
    memo.set(key, v);
  }
  return v;
}
const typeHashes = new Map<string, string>();
const domainSeparators = new Map<string, string>();

function bytesHex(value: unknown, what: string): string {
  if (value instanceof Uint8Array) return hexOfBytes(value);
  if (typeof value === "string" && /^0x([0-9a-fA-F]{2})*$/.test(value)) return value.slice(2).toLowerCase();
  throw new Error(`typed data: ${what} is not bytes`);
}

function integer(value: unknown, what: string): bigint {
  if (typeof value === "bigint") return value;
  if (typeof value === "number" && Number.isSafeInteger(value)) return BigInt(value);
  if (typeof value === "string" && /^-?(\d+|0x[0-9a-fA-F]+)$/.test(value.trim())) {
    const t = value.trim();
    return t.startsWith("-") ? -BigInt(t.slice(1)) : BigInt(t);
  }
  throw new Error(`typed data: ${what} is not an integer`);
}

function dependencies(primary: string, types: Types, found = new Set<string>()): Set<string> {
  if (found.has(primary) || !types[primary]) return found;
  found.add(primary);
  for (const f of types[primary]!) dependencies(f.type.replace(/(\[\d*\])+$/, ""), types, found);
  return found;
}

function encodeType(primary: string, types: Types): string {
  const deps = [...dependencies(primary, types)].filter((t) => t !== primary).sort();
  return [primary, ...deps].map((t) => `${t}(${types[t]!.map((f) => `${f.type} ${f.name}`).join(",")})`).join("");
}

function encodeValue(type: string, value: unknown, types: Types, what: string): string {
  const array = /^(.*)\[(\d*)\]$/.exec(type);
  if (array) {
    if (!Array.isArray(value)) throw new Error(`typed data: ${what} is not a list`);
    if (array[2] !== "" && value.length !== Number(array[2])) throw new Error(`typed data: ${what} has the wrong length`);
    return keccakHex(value.map((v, i) => encodeValue(array[1]!, v, types, `${what}[${i}]`)).join(""));
  }
  if (types[type]) {
    if (value === null || typeof value !== "object") throw new Error(`typed data: ${what} is not a record`);
    return hashStruct(type, value as Record<string, unknown>, types);
  }
  if (type === "string") {
    if (typeof value !== "string") throw new Error(`typed data: ${what} is not a text`);
    return keccakText(value);
  }
  if (type === "bytes") return keccakHex(bytesHex(value, what));
  if (type === "bool") {
    if (typeof value !== "boolean") throw new Error(`typed data: ${what} is not a boolean`);
    return word(value ? 1n : 0n);
  }
  if (type === "address") {
    if (typeof value !== "string" || !/^0[xX][0-9a-fA-F]{40}$/.test(value)) throw new Error(`typed data: ${what} is not an address`);
    return value.slice(2).toLowerCase().padStart(64, "0");
  }
  const fixed = /^bytes(\d+)$/.exec(type);
  if (fixed) {
    const n = Number(fixed[1]);
    const hex = bytesHex(value, what);
    if (n < 1 || n > 32 || hex.length !== n * 2) throw new Error(`typed data: ${what} is not ${type}`);
    return hex.padEnd(64, "0");
  }
  const int = /^(u?)int(\d*)$/.exec(type);
  if (int) {
    const bits = BigInt(int[2] || "256");
    const n = integer(value, what);
    const unsigned = int[1] === "u";
    const min = unsigned ? 0n : -(1n << (bits - 1n));
    const max = unsigned ? (1n << bits) - 1n : (1n << (bits - 1n)) - 1n;
    if (bits < 8n || bits > 256n || bits % 8n !== 0n || n < min || n > max) throw new Error(`typed data: ${what} is out of range for ${type}`);
    return word(n < 0n ? (1n << 256n) + n : n);
  }
  throw new Error(`typed data: unknown type ${type}`);
}

function hashStruct(type: string, value: Record<string, unknown>, types: Types): string {
  const typeText = encodeType(type, types);
  const parts = [remembered(typeHashes, typeText, () => keccakText(typeText))];
  for (const f of types[type]!) parts.push(encodeValue(f.type, value[f.name], types, `${type}.${f.name}`));
  return keccakHex(parts.join(""));
}

export function encodeTypedDataDigest(
  domain: Record<string, unknown>,
  types: Types,
  primaryType: string,
  message: Record<string, unknown>,
): `0x${string}` {
  const own: Record<string, readonly Field[]> = {};
  for (const [name, fields] of Object.entries(types)) if (name !== "EIP712Domain") own[name] = fields;
  const domainFields = DOMAIN_FIELDS.filter(([name]) => domain[name] !== undefined && domain[name] !== null).map(([name, type]) => ({ name, type }));
  own.EIP712Domain = domainFields;
  // A domain of plain values is known by them; any other is worked out every time.
  const values = domainFields.map(({ name }) => domain[name]);
  const plain = values.every((v) => typeof v === "string" || typeof v === "number" || typeof v === "bigint");
  const separator = plain
    ? remembered(domainSeparators, JSON.stringify(domainFields.map(({ name }, i) => [name, typeof values[i], String(values[i])])), () => hashStruct("EIP712Domain", domain, own))
    : hashStruct("EIP712Domain", domain, own);
  const body = primaryType === "EIP712Domain" ? "" : hashStruct(primaryType, message, own);
  return `0x${keccakHex(`1901${separator}${body}`)}`;
}
