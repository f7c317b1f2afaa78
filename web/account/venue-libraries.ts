// The venue's published client libraries, loaded on first use so that the first paint of a page
// never pays for them (the relayer client also brings a second Ethereum library).

export type OrderClientLibrary = typeof import("@polymarket/clob-client-v2");
export type RelayerClientLibrary = typeof import("@polymarket/builder-relayer-client");

let orderLibrary: Promise<OrderClientLibrary> | null = null;
let relayerLibrary: Promise<RelayerClientLibrary> | null = null;

export function loadOrderClientLibrary(): Promise<OrderClientLibrary> {
  orderLibrary ??= import("@polymarket/clob-client-v2").catch((error: unknown) => {
    orderLibrary = null;
    throw error;
  });
  return orderLibrary;
}

export function loadRelayerClientLibrary(): Promise<RelayerClientLibrary> {
  relayerLibrary ??= import("@polymarket/builder-relayer-client").catch((error: unknown) => {
    relayerLibrary = null;
    throw error;
  });
  return relayerLibrary;
}
