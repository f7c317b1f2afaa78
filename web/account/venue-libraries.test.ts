// The calls and fields of the venue libraries that the trading code relies on. An upgrade that
// renames, drops or changes one of them fails here first.
import { describe, expect, it } from "vitest";
import { privateKeyToAccount } from "viem/accounts";
import { l1HeadersSigner } from "./clob-auth.fixture";
import { loadOrderClientLibrary, loadRelayerClientLibrary } from "./venue-libraries";

const KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318" as const;
const account = privateKeyToAccount(KEY);
const ethersLike = {
  getAddress: async () => account.address,
  _signTypedData: (domain: object, types: Record<string, unknown>, message: object) =>
    account.signTypedData({
      domain,
      types,
      message,
      primaryType: Object.keys(types)[0],
    } as Parameters<typeof account.signTypedData>[0]),
};

describe("order client library", () => {
  it("has the client members the order path calls", async () => {
    const lib = await loadOrderClientLibrary();
    const proto = lib.ClobClient.prototype as unknown as Record<string, unknown>;
    const members = [
      "canL1Auth", "get", "post", "getOk", "getMidpoint", "getPrice", "getServerTime",
      "createAndPostOrder", "createAndPostMarketOrder", "getBalanceAllowance",
      "updateBalanceAllowance", "getTickSize", "getNegRisk", "getFeeRateBps", "getFeeExponent",
      "resolveVersion", "ensureBuilderFeeRateCached", "getOrder", "cancelOrder", "cancelOrders",
      "cancelMarketOrders", "cancelAll",
    ];
    for (const name of members) expect(typeof proto[name], name).toBe("function");
  });

  it("keeps the construction fields and caches the order layer reads and writes", async () => {
    const lib = await loadOrderClientLibrary();
    const client = new lib.ClobClient({
      host: "https://venue.test",
      chain: 137,
      signer: ethersLike,
      creds: { key: "k", secret: "c2VjcmV0", passphrase: "p" },
      signatureType: 1,
      funderAddress: "0x00000000000000000000000000000000000000f1",
    }) as unknown as Record<string, unknown>;
    expect(client.host).toBe("https://venue.test");
    expect(client.chainId).toBe(137);
    expect(client.signer).toBe(ethersLike);
    expect(client.signatureType).toBe(1);
    for (const cache of ["tickSizes", "negRisk", "feeRates", "feeInfos", "tokenConditionMap", "builderFeeRates"])
      expect(typeof client[cache], cache).toBe("object");
    // The server-time switch is set after construction.
    client.useServerTime = true;
    client.getServerTime = async () => 1_800_000_000;
    expect(await (client.getServerTime as () => Promise<number>)()).toBe(1_800_000_000);
    const bare = new lib.ClobClient({ host: "https://venue.test", chain: 137 }) as unknown as {
      canL1Auth(): void;
    };
    expect(() => bare.canL1Auth()).toThrow();
  });

  it("answers the contract table and decimals for the chains it knows", async () => {
    const lib = await loadOrderClientLibrary();
    expect(lib.getContractConfig(137)).toEqual({
      exchange: "0x4bFb41d5B3570DeFd03C39a9A4D8dE6Bd8B8982E",
      negRiskAdapter: "0xd91E80cF2E7be2e162c6513ceD06f1dD0dA35296",
      negRiskExchange: "0xC5d563A36AE78145C45a50134d48A1215220f80a",
      collateral: "0xC011a7E12a19f7B1f670d46F03B03f3342E82DFB",
      conditionalTokens: "0x4D97DCd97eC945f40cF65F87097ACe5EA0476045",
      exchangeV2: "0xE111180000d2663C0091e4f400237545B87B996B",
      negRiskExchangeV2: "0xe2222d279d744050d28e00520010520000310F59",
      exchangeV3: "0xe3333700cA9d93003F00f0F71f8515005F6c00Aa",
    });
    expect(lib.getContractConfig(80002).exchange).toMatch(/^0x[0-9a-fA-F]{40}$/);
    expect(() => lib.getContractConfig(1)).toThrow("Invalid network");
    expect(lib.COLLATERAL_TOKEN_DECIMALS).toBe(6);
    expect(lib.CONDITIONAL_TOKEN_DECIMALS).toBe(6);
  });

  it("builds L1 headers signed by the given signer at the given time", async () => {
    const lib = await loadOrderClientLibrary();
    const headers = await lib.createL1Headers(ethersLike, 137, undefined, 1_800_000_123);
    expect(headers.POLY_ADDRESS).toBe(account.address);
    expect(headers.POLY_TIMESTAMP).toBe("1800000123");
    expect(headers.POLY_NONCE).toBe("0");
    const signer = await l1HeadersSigner(headers as unknown as Record<string, string>);
    expect(signer).toBe(account.address);
  });
});

describe("relayer client library", () => {
  it("has the relay client calls and the wallet derivations", async () => {
    const lib = await loadRelayerClientLibrary();
    const proto = lib.RelayClient.prototype as unknown as Record<string, unknown>;
    for (const name of ["execute", "executeDepositWalletBatch", "getTransaction"])
      expect(typeof proto[name], name).toBe("function");
    expect([lib.RelayerTxType.SAFE, lib.RelayerTxType.PROXY]).toEqual(["SAFE", "PROXY"]);
    expect(lib.TransactionType.WALLET).toBe("WALLET");
    for (const state of ["STATE_MINED", "STATE_CONFIRMED", "STATE_FAILED", "STATE_INVALID"])
      expect(Object.values(lib.RelayerTransactionState)).toContain(state);
    const owner = account.address;
    const factory = "0xaB45c5A4B0c941a2F231C04C3f49182e1A254052";
    for (const derive of [lib.deriveProxyWallet, lib.deriveSafe]) {
      const wallet = derive(owner, factory);
      expect(wallet).toMatch(/^0x[0-9a-fA-F]{40}$/);
      expect(derive(owner, factory)).toBe(wallet);
    }
    // The first import of the relayer library and its second Ethereum library takes seconds on
    // a busy machine.
  }, 30_000);
});
