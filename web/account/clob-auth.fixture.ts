// The venue's API-key request as typed data, for checking L1 signatures in tests.
import { recoverTypedDataAddress } from "viem";

export const CLOB_AUTH_MESSAGE = "This message attests that I control the given wallet";
export const CLOB_AUTH_DOMAIN = { name: "ClobAuthDomain", version: "1", chainId: 137 } as const;
export const CLOB_AUTH_TYPES = {
  ClobAuth: [
    { name: "address", type: "address" },
    { name: "timestamp", type: "string" },
    { name: "nonce", type: "uint256" },
    { name: "message", type: "string" },
  ],
} as const;

// The address that signed a set of L1 headers.
export function l1HeadersSigner(h: Record<string, string | undefined>): Promise<string> {
  return recoverTypedDataAddress({
    domain: CLOB_AUTH_DOMAIN,
    types: CLOB_AUTH_TYPES,
    primaryType: "ClobAuth",
    message: {
      address: h.POLY_ADDRESS as `0x${string}`,
      timestamp: String(h.POLY_TIMESTAMP),
      nonce: BigInt(h.POLY_NONCE ?? "0"),
      message: CLOB_AUTH_MESSAGE,
    },
    signature: h.POLY_SIGNATURE as `0x${string}`,
  });
}
