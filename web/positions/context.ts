// The shared values a page hands the positions model: the signed-in wallet and the latest accepted
// positions list. Page code sets them; the market-data worker leaves them unset, and nothing here
// reaches for `window` or storage.

export interface PositionsContext {
  walletAddress: string | null;
  // The latest accepted positions list of the open markets; an empty list means the venue
  // answered that nothing is held. Null when no answer has been accepted yet.
  latestPositions: readonly unknown[] | null;
  // Whether the model runs in a page with a browser window (the ledger-based position needs
  // the page's hydrated ledger; the worker has none).
  hasWindow: boolean;
}

const context: PositionsContext = {
  walletAddress: null,
  latestPositions: null,
  hasWindow: typeof window !== "undefined" && typeof document !== "undefined",
};

export function positionsContext(): Readonly<PositionsContext> {
  return context;
}

export function setWalletAddress(address: unknown): void {
  context.walletAddress = typeof address === "string" && address ? address : null;
}

export function setLatestPositions(list: unknown): void {
  context.latestPositions = Array.isArray(list) ? list : null;
}

export function setHasWindow(flag: boolean): void {
  context.hasWindow = flag;
}

// Pages that publish the values on the global object (`__pmWalletAddress`, `__pmLatestPositions`)
// are read too; a worker's global has neither.
const globalValue = (key: string): unknown => (globalThis as Record<string, unknown>)[key];

export function currentWallet(wallet?: unknown): string {
  const fromGlobal = globalValue("__pmWalletAddress");
  const w =
    typeof wallet === "string" && wallet
      ? wallet
      : context.walletAddress ?? (typeof fromGlobal === "string" ? fromGlobal : "");
  return w.toLowerCase();
}

export function latestPositions(): readonly unknown[] | null {
  if (context.latestPositions) return context.latestPositions;
  const fromGlobal = globalValue("__pmLatestPositions");
  return Array.isArray(fromGlobal) ? fromGlobal : null;
}

export function latestPositionsEmpty(): boolean {
  const list = latestPositions();
  return Array.isArray(list) && list.length === 0;
}

// A synchronous key-value store (local storage in a page, a map in tests).
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function memoryStorage(): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, String(v)),
    removeItem: (k) => void data.delete(k),
  };
}
