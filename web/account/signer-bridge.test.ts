import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hashTypedData, verifyTypedData } from "viem";
import { privateKeyToAccount } from "viem/accounts";
// @ts-expect-error plain JavaScript module shared with the tests of the real program
import { ORDER_FIELDS } from "../../tests/fakes/venue/typed-data.mjs";
import { encodeTypedDataDigest } from "./eip712-encoder";
import { installFakeShell, type FakeShell } from "../platform/fake-shell";
import { markOrderPrepStart } from "../platform/egress-events";
import { loadOrderClientLibrary } from "./venue-libraries";
import { l1HeadersSigner } from "./clob-auth.fixture";
import {
  NOT_BUILT_FOR_V2_MESSAGE,
  createNativeProxySigner,
  getSignerAddress,
  loadSignerFromKeychain,
  onTypedDataSigned,
  primaryTypeOf,
  type TypedDataTypes,
} from "./signer-bridge";
import { rememberV2Tokens, resetKnownV2TokensForTest } from "./protocol-v2";

const account = privateKeyToAccount("0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d");
const EIP712_DOMAIN = [
  { name: "name", type: "string" },
  { name: "version", type: "string" },
  { name: "chainId", type: "uint256" },
  { name: "verifyingContract", type: "address" },
];
const ORDER = ORDER_FIELDS;
const ZERO32 = `0x${"0".repeat(64)}`;
const order = (tokenId: string) => ({
  salt: "1234567",
  maker: account.address,
  signer: account.address,
  tokenId,
  makerAmount: "5000000",
  takerAmount: "10000000",
  side: 0,
  signatureType: 0,
  timestamp: "1800000000000",
  metadata: ZERO32,
  builder: ZERO32,
});
const exchange = (version: string, verifyingContract: string) => ({
  name: "Polymarket CTF Exchange",
  version,
  chainId: 137,
  verifyingContract,
});

const CASES: Array<{ name: string; domain: Record<string, unknown>; types: TypedDataTypes; value: Record<string, unknown> }> = [
  {
    name: "order on the version-2 exchange",
    domain: exchange("2", "0xE111180000d2663C0091e4f400237545B87B996B"),
    types: { Order: ORDER },
    value: order("71321045679252212594626385532706912750332728571942532289631379312455583992563"),
  },
  {
    name: "order on the version-3 exchange",
    domain: exchange("3", "0xe3333700cA9d93003F00f0F71f8515005F6c00Aa"),
    types: { Order: ORDER },
    value: order("52114319501245915516055106046884209969926127482827954674443846427813813222426"),
  },
  {
    name: "API-key request",
    domain: { name: "ClobAuthDomain", version: "1", chainId: 137 },
    types: {
      ClobAuth: [
        { name: "address", type: "address" },
        { name: "timestamp", type: "string" },
        { name: "nonce", type: "uint256" },
        { name: "message", type: "string" },
      ],
    },
    value: { address: account.address, timestamp: "1800000000", nonce: 0, message: "This message attests that I control the given wallet" },
  },
  {
    name: "nested type listed before its parent",
    domain: exchange("3", "0xe3333700cA9d93003F00f0F71f8515005F6c00Aa"),
    types: {
      Order: ORDER,
      TypedDataSign: [
        { name: "contents", type: "Order" },
        { name: "name", type: "string" },
        { name: "version", type: "string" },
        { name: "chainId", type: "uint256" },
        { name: "verifyingContract", type: "address" },
        { name: "salt", type: "bytes32" },
      ],
    },
    value: {
      contents: order("17"),
      name: "DepositWallet",
      version: "1",
      chainId: 137,
      verifyingContract: account.address,
      salt: ZERO32,
    },
  },
];

let shell: FakeShell;
const signCalls = () => shell.calls.filter((c) => c.name === "signer_sign_hash").length;

beforeEach(() => {
  shell = installFakeShell("main");
  shell.answers.set("signer_sign_hash", (args) =>
    account.sign({ hash: (args as { digestHex: `0x${string}` }).digestHex }),
  );
  resetKnownV2TokensForTest();
});
afterEach(() => shell.remove());

describe("typed-data signatures", () => {
  it.each(CASES)("$name equals viem's signature, with or without a domain type", async ({ domain, types, value }) => {
    const signer = createNativeProxySigner(account.address);
    const primaryType = primaryTypeOf(types);
    const expected = await account.signTypedData({ domain, types, primaryType, message: value } as never);
    expect(await signer.signTypedData(domain, types, value)).toBe(expected);
    expect(await signer._signTypedData(domain, { EIP712Domain: EIP712_DOMAIN, ...types }, value)).toBe(expected);
    const valid = await verifyTypedData({ address: account.address, domain, types, primaryType, message: value, signature: expected } as never);
    expect(valid).toBe(true);
  });

  it.each(CASES)("$name hashes the same through the second encoder", ({ domain, types, value }) => {
    const primaryType = primaryTypeOf(types);
    expect(encodeTypedDataDigest(domain, types, primaryType, value)).toBe(hashTypedData({ domain, types, primaryType, message: value } as never));
  });

  it("keeps the domains and types it has hashed apart when it hashes them again", () => {
    // Domains and types alike but for one member, hashed twice in turn: each digest stays viem's.
    const domains = [
      exchange("2", "0xE111180000d2663C0091e4f400237545B87B996B"),
      exchange("3", "0xE111180000d2663C0091e4f400237545B87B996B"),
      { ...exchange("2", "0xE111180000d2663C0091e4f400237545B87B996B"), chainId: 80002 },
      { ...exchange("2", "0xE111180000d2663C0091e4f400237545B87B996B"), chainId: 137n },
      { name: "Polymarket CTF Exchange", version: "2", chainId: 137 },
      { ...exchange("2", "0xE111180000d2663C0091e4f400237545B87B996B"), salt: ZERO32 },
    ];
    const typeSets: TypedDataTypes[] = [{ Order: ORDER }, { Order: ORDER.map((f: { name: string; type: string }) => (f.name === "side" ? { ...f, type: "uint16" } : f)) }];
    for (let round = 0; round < 2; round++)
      for (const domain of domains)
        for (const types of typeSets)
          for (const value of [order("17"), { ...order("18"), side: 1 }])
            expect(encodeTypedDataDigest(domain, types, "Order", value)).toBe(hashTypedData({ domain, types, primaryType: "Order", message: value } as never));
  });

  it("signs well-formed values viem refuses through the second encoder, to the same digest", async () => {
    const { domain, types, value } = CASES[0]!;
    // A lower-case hex digit in a checksummed address fails viem's test; hex-text integers pass neither.
    const wrongCase = account.address.replace(/[A-F]/, (c) => c.toLowerCase());
    const loose = { ...value, maker: wrongCase, makerAmount: "0x4c4b40", side: "0" };
    const exact = await account.signTypedData({ domain, types, primaryType: "Order", message: { ...value, side: 0 } } as never);
    expect(() => hashTypedData({ domain, types, primaryType: "Order", message: loose } as never)).toThrow();
    expect(await createNativeProxySigner(account.address).signTypedData(domain, types, loose)).toBe(exact);
  });

  it.each([
    ["a negative uint", { Order: [{ name: "n", type: "uint8" }] }, { n: -1 }],
    ["an int256 past its range", { Order: [{ name: "n", type: "int8" }] }, { n: 128 }],
    ["a short bytes32", { Order: [{ name: "b", type: "bytes32" }] }, { b: "0x01" }],
    ["a fixed list of the wrong length", { Order: [{ name: "l", type: "uint256[2]" }] }, { l: [1] }],
    ["an unknown type", { Order: [{ name: "x", type: "decimal" }] }, { x: 1 }],
  ])("refuses %s in both encoders, with no native call", async (_, types, value) => {
    await expect(createNativeProxySigner(account.address).signTypedData({ name: "X", chainId: 137 }, types, value)).rejects.toThrow();
    expect(signCalls()).toBe(0);
  });

  it("picks the type nobody refers to as the primary type, whatever the key order", () => {
    const nested = [{ name: "x", type: "uint256" }];
    expect(primaryTypeOf({ Nested: nested, Order: [{ name: "n", type: "Nested[]" }] })).toBe("Order");
    expect(primaryTypeOf({ Order: [{ name: "n", type: "Nested[2]" }], Nested: nested })).toBe("Order");
    expect(primaryTypeOf({ A: [{ name: "b", type: "B" }], B: [{ name: "a", type: "A" }] })).toBe("A");
  });

  it("signs L1 headers for the order library that recover to the key's address", async () => {
    const lib = await loadOrderClientLibrary();
    const signer = createNativeProxySigner(account.address.toUpperCase());
    expect(signer.address).toBe(account.address.toLowerCase());
    const headers = await lib.createL1Headers(signer, 137, undefined, 1_800_000_000);
    expect(headers.POLY_ADDRESS).toBe(account.address.toLowerCase());
    expect(await l1HeadersSigner(headers as unknown as Record<string, string>)).toBe(account.address);
  });
});

describe("refusals and checks", () => {
  it("refuses a second-protocol token on a version-2 domain without calling the signer", async () => {
    const { domain, types, value } = CASES[0]!;
    rememberV2Tokens([value.tokenId], "v2");
    const signer = createNativeProxySigner(account.address);
    await expect(signer.signTypedData(domain, types, value)).rejects.toThrow(NOT_BUILT_FOR_V2_MESSAGE);
    expect(signCalls()).toBe(0);
    // The same token on the version-3 exchange signs.
    await expect(signer.signTypedData(CASES[1]!.domain, types, value)).resolves.toMatch(/^0x[0-9a-f]{130}$/);
  });

  it.each([
    ["128 hex digits", `0x${"a".repeat(128)}`],
    ["a number", 7],
  ])("throws on a native answer of %s", async (_, answer) => {
    shell.answers.set("signer_sign_hash", () => answer);
    const { domain, types, value } = CASES[2]!;
    await expect(createNativeProxySigner(account.address).signTypedData(domain, types, value)).rejects.toThrow(
      "signer_sign_hash returned a malformed signature",
    );
  });

  it("passes the native error text through unchanged", async () => {
    shell.answers.set("signer_sign_hash", () => {
      throw "No signer loaded; call signer_load first";
    });
    const { domain, types, value } = CASES[2]!;
    await expect(createNativeProxySigner(account.address).signTypedData(domain, types, value)).rejects.toBe(
      "No signer loaded; call signer_load first",
    );
  });

  it("refuses a proxy signer for something that is not an address", () => {
    expect(() => createNativeProxySigner("0x1234")).toThrow(/valid 0x-prefixed address/);
  });

  it("validates the addresses the native commands answer", async () => {
    shell.answers.set("signer_address", () => `0X${"AB".repeat(20)}`);
    expect(await getSignerAddress()).toBe(`0x${"ab".repeat(20)}`);
    shell.answers.set("signer_address", () => "0x12");
    await expect(getSignerAddress()).rejects.toThrow("signer_address returned an invalid address");
    shell.answers.set("signer_load_from_keychain", () => null);
    expect(await loadSignerFromKeychain()).toBeNull();
  });
});

describe("listeners, latency and personal messages", () => {
  it("tells listeners without letting a faulty one stop the signature", async () => {
    const seen: unknown[] = [];
    const stopBad = onTypedDataSigned(() => {
      throw new Error("listener fault");
    });
    const stopRejecting = onTypedDataSigned(() => Promise.reject(new Error("late fault")));
    const stop = onTypedDataSigned((r: unknown) => seen.push(r));
    expect(onTypedDataSigned("not a function")).toBeTypeOf("function");
    const { domain, types, value } = CASES[1]!;
    const signature = await createNativeProxySigner(account.address).signTypedData(domain, { EIP712Domain: EIP712_DOMAIN, ...types }, value);
    expect(seen).toEqual([{ domain, types, value, signature, primaryType: "Order" }]);
    stop();
    stopBad();
    stopRejecting();
  });

  it("reports signing latency for orders and the preparation time when it was marked", async () => {
    const events: Array<[string, unknown]> = [];
    const record = (e: Event) => events.push([e.type, (e as CustomEvent).detail]);
    window.addEventListener("pm-sign-latency", record);
    window.addEventListener("pm-order-prep", record);
    const signer = createNativeProxySigner(account.address);
    const now = vi.spyOn(performance, "now");
    now.mockReturnValueOnce(100).mockReturnValueOnce(102.34);
    markOrderPrepStart(90);
    const { domain, types, value } = CASES[1]!;
    await signer.signTypedData(domain, types, value);
    await signer.signTypedData(CASES[2]!.domain, CASES[2]!.types, CASES[2]!.value);
    now.mockRestore();
    window.removeEventListener("pm-sign-latency", record);
    window.removeEventListener("pm-order-prep", record);
    expect(events).toEqual([
      ["pm-sign-latency", { ms: 2.3 }],
      ["pm-order-prep", { ms: 12.3, signMs: 2.3 }],
    ]);
  });

  it.each([
    ["the text hello", "hello", "0x68656c6c6f"],
    ["32 bytes", new Uint8Array(32).fill(0xab), `0x${"ab".repeat(32)}`],
  ])("sends %s as its bytes", async (_, message, hex) => {
    shell.answers.set("signer_sign_personal_message", (args) => {
      expect(args).toEqual({ messageHex: hex });
      return account.signMessage({ message: { raw: hex as `0x${string}` } });
    });
    const signature = await createNativeProxySigner(account.address).signMessage(message);
    expect(signature).toBe(await account.signMessage({ message: { raw: hex as `0x${string}` } }));
  });
});
