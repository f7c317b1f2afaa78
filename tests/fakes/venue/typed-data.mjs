// The venue's typed data as tests check it: the order struct of the exchanges, the API-key
// request, and the signed message of an order as the order API receives it. Pure data, shared by
// the web unit tests and the tests of the real program.
export const ORDER_FIELDS = [
  { name: 'salt', type: 'uint256' },
  { name: 'maker', type: 'address' },
  { name: 'signer', type: 'address' },
  { name: 'tokenId', type: 'uint256' },
  { name: 'makerAmount', type: 'uint256' },
  { name: 'takerAmount', type: 'uint256' },
  { name: 'side', type: 'uint8' },
  { name: 'signatureType', type: 'uint8' },
  { name: 'timestamp', type: 'uint256' },
  { name: 'metadata', type: 'bytes32' },
  { name: 'builder', type: 'bytes32' },
];

export const CLOB_AUTH_FIELDS = [
  { name: 'address', type: 'address' },
  { name: 'timestamp', type: 'string' },
  { name: 'nonce', type: 'uint256' },
  { name: 'message', type: 'string' },
];

export const exchangeDomain = (version, verifyingContract) => ({ name: 'Polymarket CTF Exchange', version, chainId: 137, verifyingContract });

// The message an order posted to the order API was signed as.
export function postedOrderMessage(order) {
  return {
    salt: BigInt(order.salt),
    maker: order.maker,
    signer: order.signer,
    tokenId: BigInt(order.tokenId),
    makerAmount: BigInt(order.makerAmount),
    takerAmount: BigInt(order.takerAmount),
    side: order.side === 'BUY' ? 0 : 1,
    signatureType: Number(order.signatureType),
    timestamp: BigInt(order.timestamp),
    metadata: order.metadata,
    builder: order.builder,
  };
}

// What a posted order's signature is checked against on one exchange: the arguments of viem's
// verifyTypedData but the signer's address.
export const postedOrderTypedData = (order, version, verifyingContract) => ({
  domain: exchangeDomain(version, verifyingContract),
  types: { Order: ORDER_FIELDS },
  primaryType: 'Order',
  message: postedOrderMessage(order),
  signature: order.signature,
});
