// The program's signer and keychain commands inside web unit tests, signing with viem's account
// from the loaded key as the native signer does (digests and personal messages), with a keychain
// slot for the remembered key.
import { privateKeyToAccount } from "viem/accounts";
import { hexToBytes, type Hex } from "viem";
import type { FakeShell } from "../platform/fake-shell";

export interface NativeSigner {
  key: Hex | null;
  keychainKey: Hex | null;
  address(): string | null;
}

const KEY = /^0x[0-9a-fA-F]{64}$/;
const addressOf = (key: Hex) => privateKeyToAccount(key).address.toLowerCase();

export function installNativeSigner(fake: FakeShell, start: { key?: Hex | null; keychainKey?: Hex | null } = {}): NativeSigner {
  const s: NativeSigner = {
    key: start.key ?? null,
    keychainKey: start.keychainKey ?? null,
    address: () => (s.key ? addressOf(s.key) : null),
  };
  const keyArg = (a: unknown): Hex => {
    const k = String((a as { privateKey?: unknown }).privateKey ?? "").trim();
    if (!KEY.test(k)) throw "Invalid private key format";
    return k as Hex;
  };
  const loaded = (): Hex => {
    if (!s.key) throw "No signer loaded; call signer_load first";
    return s.key;
  };
  fake.answers.set("signer_load", (a) => {
    s.key = keyArg(a);
    return addressOf(s.key);
  });
  fake.answers.set("signer_preview_address", (a) => addressOf(keyArg(a)));
  fake.answers.set("signer_address", () => addressOf(loaded()));
  fake.answers.set("signer_is_loaded", () => s.key !== null);
  fake.answers.set("signer_clear", () => {
    s.key = null;
    return null;
  });
  fake.answers.set("signer_sign_hash", (a) => privateKeyToAccount(loaded()).sign({ hash: (a as { digestHex: Hex }).digestHex }));
  fake.answers.set("signer_sign_personal_message", (a) =>
    privateKeyToAccount(loaded()).signMessage({ message: { raw: hexToBytes((a as { messageHex: Hex }).messageHex) } }),
  );
  fake.answers.set("keychain_save_pk", (a) => {
    s.keychainKey = keyArg(a);
    return null;
  });
  fake.answers.set("keychain_clear_pk", () => {
    s.keychainKey = null;
    return null;
  });
  fake.answers.set("keychain_pk_address", () => (s.keychainKey ? addressOf(s.keychainKey) : null));
  fake.answers.set("signer_load_from_keychain", () => {
    if (!s.keychainKey) return null;
    s.key = s.keychainKey;
    return addressOf(s.key);
  });
  return s;
}
