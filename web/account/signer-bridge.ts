// The page-side half of the native signer. The key lives only in the program: typed data is
// hashed here and only its 32-byte digest goes to `signer_sign_hash`; personal messages go over
// as bytes. The proxy signer made here is what the venue libraries and the page's other Ethereum
// code sign through, so every order signature passes the protocol gates below.
import { hashTypedData, toHex, type TypedDataDomain } from "viem";
import { invoke } from "../platform/shell";
import { encodeTypedDataDigest } from "./eip712-encoder";
import { emitOrderPrep, emitSignLatency, takeOrderPrepStart } from "../platform/egress-events";
import {
  PROTOCOL_V2_UNSUPPORTED_MESSAGE,
  V2_EXCHANGE_DOMAIN,
  isProtocolV2FeatureOff,
  protocolOfToken,
} from "./protocol-v2";

const ADDRESS = /^0[xX][0-9a-fA-F]{40}$/;
const SIGNATURE = /^0x[0-9a-fA-F]{130}$/;

export const NOT_BUILT_FOR_V2_MESSAGE =
  "This V2 order was not built for the V2 exchange, so it was not signed. Nothing was sent.";

export type TypeField = { name: string; type: string };
export type TypedDataTypes = Record<string, readonly TypeField[]>;
export type TypedDataValue = Record<string, unknown>;

export interface TypedDataSignature {
  domain: Record<string, unknown>;
  types: TypedDataTypes;
  value: TypedDataValue;
  signature: string;
  primaryType: string;
}

export interface NativeProxySigner {
  readonly address: string;
  getAddress(): Promise<string>;
  signTypedData(domain: Record<string, unknown>, types: TypedDataTypes, value: TypedDataValue): Promise<string>;
  _signTypedData(domain: Record<string, unknown>, types: TypedDataTypes, value: TypedDataValue): Promise<string>;
  signMessage(message: string | Uint8Array): Promise<string>;
  connect(): NativeProxySigner;
}

function checkedAddress(value: unknown, failure: string): string {
  if (typeof value !== "string" || !ADDRESS.test(value.trim())) throw new Error(failure);
  return value.trim().toLowerCase();
}

export async function loadSignerKey(privateKey: string): Promise<string> {
  return checkedAddress(await invoke("signer_load", { privateKey }), "signer_load returned an invalid address");
}

export async function loadSignerFromKeychain(): Promise<string | null> {
  const answer = await invoke("signer_load_from_keychain");
  return answer === null ? null : checkedAddress(answer, "signer_load_from_keychain returned an invalid address");
}

export async function readKeychainKeyAddress(): Promise<string | null> {
  const answer = await invoke("keychain_pk_address");
  return answer === null ? null : checkedAddress(answer, "keychain_pk_address returned an invalid address");
}

export async function getSignerAddress(): Promise<string> {
  return checkedAddress(await invoke("signer_address"), "signer_address returned an invalid address");
}

export async function previewKeyAddress(privateKey: string): Promise<string> {
  return checkedAddress(
    await invoke("signer_preview_address", { privateKey }),
    "signer_preview_address returned an invalid address",
  );
}

export async function isSignerLoaded(): Promise<boolean> {
  return (await invoke("signer_is_loaded")) === true;
}

export async function clearSigner(): Promise<void> {
  await invoke("signer_clear");
}

// ---- typed-data listeners ------------------------------------------------------------------

type Listener = (record: TypedDataSignature) => unknown;
const listeners = new Set<Listener>();

export function onTypedDataSigned(listener: unknown): () => void {
  if (typeof listener !== "function") return () => {};
  const fn = listener as Listener;
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

function tellListeners(record: TypedDataSignature): void {
  for (const fn of [...listeners]) {
    try {
      const result = fn(record);
      if (result && typeof (result as Promise<unknown>).catch === "function")
        (result as Promise<unknown>).catch(() => {});
    } catch {
      // A listener's fault never costs the caller its signature.
    }
  }
}

// ---- typed data ------------------------------------------------------------------------------

export function isV2ExchangeDomain(domain: unknown): boolean {
  if (domain === null || typeof domain !== "object") return false;
  const d = domain as Record<string, unknown>;
  return (
    typeof d.verifyingContract === "string" &&
    d.verifyingContract.trim().toLowerCase() === V2_EXCHANGE_DOMAIN.verifyingContract.toLowerCase() &&
    String(d.version) === V2_EXCHANGE_DOMAIN.version &&
    Number(d.chainId) === V2_EXCHANGE_DOMAIN.chainId
  );
}

const baseType = (type: string) => type.replace(/(\[\d*\])+$/, "");

export function primaryTypeOf(types: TypedDataTypes): string {
  const names = Object.keys(types);
  if (names.length === 1) return names[0]!;
  const referred = new Set<string>();
  for (const fields of Object.values(types)) for (const f of fields) referred.add(baseType(f.type));
  return names.find((n) => !referred.has(n)) ?? names[0] ?? "";
}

function tokenIdOf(value: TypedDataValue): unknown {
  if (value.tokenId !== undefined && value.tokenId !== null) return value.tokenId;
  for (const member of Object.values(value)) {
    if (member !== null && typeof member === "object" && "tokenId" in member)
      return (member as { tokenId: unknown }).tokenId;
  }
  return undefined;
}

export function typedDataDigest(
  domain: Record<string, unknown>,
  types: TypedDataTypes,
  primaryType: string,
  message: TypedDataValue,
): `0x${string}` {
  try {
    // Gives viem's digest, with the type hashes and domain separator of earlier messages reused.
    return encodeTypedDataDigest(domain, types, primaryType, message);
  } catch (own) {
    // What the first encoder refuses, viem may still read (a number for a text, say).
    try {
      return hashTypedData({
        domain: domain as TypedDataDomain,
        types: types as Record<string, TypeField[]>,
        primaryType,
        message,
      });
    } catch {
      throw own;
    }
  }
}

async function signTypedData(
  domain: Record<string, unknown>,
  types: TypedDataTypes,
  value: TypedDataValue,
): Promise<string> {
  const ownTypes: TypedDataTypes = {};
  for (const [name, fields] of Object.entries(types)) if (name !== "EIP712Domain") ownTypes[name] = fields;
  const primaryType = primaryTypeOf(ownTypes);

  const tokenId = tokenIdOf(value);
  if (tokenId !== undefined && protocolOfToken(String(tokenId)) !== null) {
    if (isProtocolV2FeatureOff("orders")) throw new Error(PROTOCOL_V2_UNSUPPORTED_MESSAGE);
    if (!isV2ExchangeDomain(domain)) throw new Error(NOT_BUILT_FOR_V2_MESSAGE);
  }

  const started = performance.now();
  const digestHex = typedDataDigest(domain, ownTypes, primaryType, value);
  const signature = await invoke("signer_sign_hash", { digestHex });
  if (typeof signature !== "string" || !SIGNATURE.test(signature))
    throw new Error("signer_sign_hash returned a malformed signature");
  const finished = performance.now();

  if (primaryType === "Order") {
    const signMs = finished - started;
    emitSignLatency(signMs);
    const prepStart = takeOrderPrepStart();
    if (prepStart !== null) emitOrderPrep(finished - prepStart, signMs);
  }
  tellListeners({ domain, types: ownTypes, value, signature, primaryType });
  return signature;
}

async function signMessage(message: string | Uint8Array): Promise<string> {
  const bytes = typeof message === "string" ? new TextEncoder().encode(message) : message;
  const signature = await invoke("signer_sign_personal_message", { messageHex: toHex(bytes) });
  if (typeof signature !== "string" || !SIGNATURE.test(signature))
    throw new Error("signer_sign_personal_message returned a malformed signature");
  return signature;
}

export function createNativeProxySigner(address: string): NativeProxySigner {
  if (typeof address !== "string" || !ADDRESS.test(address.trim()))
    throw new Error("The native proxy signer requires a valid 0x-prefixed address");
  const own = address.trim().toLowerCase();
  const signer: NativeProxySigner = Object.freeze({
    address: own,
    getAddress: async () => own,
    signTypedData,
    _signTypedData: signTypedData,
    signMessage,
    connect: () => signer,
  });
  return signer;
}
