// What one window asks of the program's streams: the market-channel tokens and user-channel
// condition ids of its markets, sent as one subscription for the window's scope (the program
// diffs it against the last one), or a stop when nothing is left to follow. Free of React: the
// window's provider feeds it its inputs whenever they change.
import { isPlainObject, sourceConditionIds } from "./frames";

type Rec = Record<string, unknown>;

function collect(into: { seen: Set<string>; list: string[] }, v: unknown): void {
  if (typeof v !== "string" && typeof v !== "number") return;
  const s = String(v).trim();
  if (!s || into.seen.has(s)) return;
  into.seen.add(s);
  into.list.push(s);
}

const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const routeToken = (runner: Rec, route: string): unknown => (isPlainObject(runner[route]) ? (runner[route] as Rec).tokenId : undefined);

export function subscriptionIds(markets: Iterable<unknown>): { conditionIds: string[]; assetIds: string[] } {
  const conditions = { seen: new Set<string>(), list: [] as string[] };
  const assets = { seen: new Set<string>(), list: [] as string[] };
  for (const m of markets) {
    if (!isPlainObject(m)) continue;
    const sources = sourceConditionIds(m);
    for (const id of sources.length ? sources : [m.conditionId]) collect(conditions, id);
    for (const t of listOf(m.tokenIds)) collect(assets, t);
    for (const t of listOf(m.clobTokenIds)) collect(assets, t);
    for (const r of listOf(m.runners)) {
      if (!isPlainObject(r)) continue;
      collect(assets, r.selectionId);
      collect(assets, routeToken(r, "backRoute"));
      collect(assets, routeToken(r, "layRoute"));
      for (const t of listOf(r.routeTokenIds)) collect(assets, t);
    }
  }
  return { conditionIds: conditions.list, assetIds: assets.list };
}

export interface StreamCreds {
  apiKey: string;
  secret: string;
  passphrase: string;
}

export function credentialsKey(creds: StreamCreds | null | undefined, funderAddress: string | null | undefined, walletAddress: string | null | undefined): string {
  return JSON.stringify([creds?.apiKey ?? null, creds?.secret ?? null, creds?.passphrase ?? null, funderAddress || walletAddress || null]);
}

export interface SubscriptionInputs {
  markets: readonly unknown[];
  apiCreds: StreamCreds | null;
  funderAddress: string | null;
  walletAddress: string | null;
  // The window is collapsed to its title: no prices are shown, so no market traffic is wanted,
  // unless a sweep watch needs the books.
  collapsed: boolean;
  sweepWatchActive: boolean;
  pageSocket: boolean;
  // The window's pipeline takes only trades, order and error frames of the market channel (the
  // main window folds no books): the program then delivers only those, unless a sweep watch
  // reads the books.
  essentialFramesOnly?: boolean;
}

export interface WindowSubscriptionDeps {
  scope: string;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  openPageSocket(args: { scope: string; assetIds: string[] }): void;
  closePageSocket(scope: string): void;
  // The tokens this window wants, for its staleness check and the traded-volume store.
  noteWantedTokens?(tokens: readonly string[]): void;
  pruneTraded?(keep: Set<string>): void;
}

export function createWindowSubscription(deps: WindowSubscriptionDeps) {
  const { scope } = deps;
  // The last request sent, so that an unchanged one (a stop after a stop, most of all) is not
  // sent again; forgotten when a request fails, so the next change sends it afresh.
  let lastSent: string | null = null;
  let disposed = false;

  const send = (command: string, args: Record<string, unknown>) => {
    const key = JSON.stringify([command, args]);
    if (key === lastSent) return;
    lastSent = key;
    Promise.resolve()
      .then(() => deps.invoke(command, args))
      .catch(() => {
        if (lastSent === key) lastSent = null;
      });
  };

  return {
    update(inputs: SubscriptionInputs): void {
      if (disposed) return;
      const { conditionIds, assetIds } = subscriptionIds(inputs.markets);
      const tokens = inputs.collapsed && !inputs.sweepWatchActive ? [] : assetIds;
      deps.noteWantedTokens?.(tokens);
      if (tokens.length) deps.pruneTraded?.(new Set(tokens));
      let nativeTokens = tokens;
      if (inputs.pageSocket) {
        deps.openPageSocket({ scope, assetIds: tokens });
        nativeTokens = [];
      } else deps.closePageSocket(scope);
      if (!nativeTokens.length && !conditionIds.length) {
        send("stop_stream", { scope });
        return;
      }
      const creds = inputs.apiCreds;
      send("subscribe_polymarket_stream", {
        scope,
        assetIds: nativeTokens,
        conditionIds,
        customFeatureEnabled: true,
        marketFrames: inputs.essentialFramesOnly && !inputs.sweepWatchActive ? "essential" : "all",
        apiKey: creds?.apiKey ?? null,
        apiSecret: creds?.secret ?? null,
        apiPassphrase: creds?.passphrase ?? null,
        funderAddress: inputs.funderAddress || inputs.walletAddress || null,
      });
    },
    // The window's provider is going: its stream and page socket end with it.
    dispose(): void {
      if (disposed) return;
      disposed = true;
      deps.closePageSocket(scope);
      Promise.resolve()
        .then(() => deps.invoke("stop_stream", { scope }))
        .catch(() => {});
    },
  };
}

export type WindowSubscription = ReturnType<typeof createWindowSubscription>;
