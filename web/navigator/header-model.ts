// The main header's figures: the balance line's amounts and stale marks, the update badge, and
// the funds refresher behind them (one read at a time). Pure.

export interface FundsLike {
  availableToBetBalance?: number | null;
  exposure?: number | null;
  collateralBalance?: number | null;
  cashBalance?: number | null;
  positionsValue?: number | null;
  portfolioValue?: number | null;
  redeemableValue?: number | null;
  usdcEBalance?: number | null;
  currencyCode?: string;
  _balanceStale?: boolean;
  _balanceStaleAgeMs?: number;
  _positionsValueStale?: boolean;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export const USDC_E_MIN = 0.01;

export type MoneyFormat = (amount: number, currency: string) => string;
export const plainMoney: MoneyFormat = (amount, currency) => `${amount.toFixed(2)} ${currency}`;

export interface BalanceFigures {
  portfolio: string;
  cash: string;
  redeemable: string | null;
  usdcE: string | null;
  balanceStale: boolean;
  positionsStale: boolean;
  staleAge: string | null;
}

// "40s" below a minute, whole minutes with "m" from one minute.
export function staleAgeText(ms: number | null | undefined): string | null {
  if (!finite(ms) || ms < 0) return null;
  return ms >= 60_000 ? `${Math.floor(ms / 60_000)}m` : `${Math.floor(ms / 1000)}s`;
}

export function balanceFigures(f: FundsLike, format: MoneyFormat = plainMoney): BalanceFigures {
  const currency = f.currencyCode || "USDC";
  const cash = finite(f.cashBalance) ? f.cashBalance : finite(f.collateralBalance) ? f.collateralBalance : 0;
  const positions = finite(f.positionsValue) ? f.positionsValue : finite(f.portfolioValue) ? f.portfolioValue : null;
  return {
    portfolio: positions === null ? `-- ${currency}` : format(positions + cash, currency),
    cash: format(cash, currency),
    redeemable: finite(f.redeemableValue) && f.redeemableValue > 0 ? format(f.redeemableValue, currency) : null,
    usdcE: finite(f.usdcEBalance) && f.usdcEBalance >= USDC_E_MIN ? format(f.usdcEBalance, currency) : null,
    balanceStale: f._balanceStale === true,
    positionsStale: f._positionsValueStale === true,
    staleAge: f._balanceStale === true ? staleAgeText(f._balanceStaleAgeMs) : null,
  };
}

// Another exchange's line: what is available to bet and the exposure. A missing figure reads as 0.
export interface ExchangeFigures {
  balance: string;
  exposure: string;
  balanceStale: boolean;
  staleAge: string | null;
}

export const VENUE_EXCHANGE = "polymarket";
export const isVenueExchange = (name: string | null | undefined): boolean => (name ?? VENUE_EXCHANGE).trim().toLowerCase() === VENUE_EXCHANGE;

export function exchangeFigures(f: FundsLike, format: MoneyFormat = plainMoney): ExchangeFigures {
  const currency = f.currencyCode || "USDC";
  return {
    balance: format(finite(f.availableToBetBalance) ? f.availableToBetBalance : 0, currency),
    exposure: format(finite(f.exposure) ? f.exposure : 0, currency),
    balanceStale: f._balanceStale === true,
    staleAge: f._balanceStale === true ? staleAgeText(f._balanceStaleAgeMs) : null,
  };
}

// ---- the update badge --------------------------------------------------------------------------------

export interface UpdaterLike {
  hasUpdate: boolean;
  version?: string | null;
  currentVersion?: string | null;
  severity?: "fresh" | "aged" | "critical" | string | null;
  isCritical?: boolean;
  downloadState?: { status?: string; percent?: number | null; message?: string | null } | null;
}

export interface UpdateBadge {
  text: string;
  title: string;
  tone: "fresh" | "aged" | "critical";
}

export function updateBadge(u: UpdaterLike | null | undefined): UpdateBadge | null {
  if (!u?.hasUpdate) return null;
  const v = u.version?.trim() || "";
  const status = u.downloadState?.status;
  const critical = u.isCritical === true || u.severity === "critical";
  let text: string;
  if (status === "ready") text = `Restart for ${v}`.trim();
  else if (status === "downloading") text = `Downloading ${Math.round(u.downloadState?.percent ?? 0)}%`;
  else if (critical) text = v ? `${v} Required` : "Update Required";
  else text = v ? `${v} Ready` : "Update Ready";
  return {
    text,
    title: critical ? "Critical update — install now" : `Click to install ${v}`.trim(),
    tone: critical ? "critical" : u.severity === "aged" ? "aged" : "fresh",
  };
}

// ---- the funds refresher ---------------------------------------------------------------------------------

export const FUNDS_POLL_MS = 30_000;

// Reads the funds at start and every 30 s while visible; a click refreshes once at a time.
export function createFundsRefresher<F>({ read, visible = () => true }: { read: () => Promise<F>; visible?: () => boolean }) {
  let funds: F | null = null;
  let refreshing = false;
  let running: Promise<void> | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  const listeners = new Set<() => void>();
  let snapshot: { funds: F | null; refreshing: boolean } = { funds, refreshing };
  const publish = () => {
    snapshot = { funds, refreshing };
    for (const l of [...listeners]) l();
  };
  const refresh = (): Promise<void> => {
    if (running) return running;
    refreshing = true;
    publish();
    running = read()
      .then((f) => {
        funds = f;
      })
      .catch(() => undefined)
      .finally(() => {
        refreshing = false;
        running = null;
        publish();
      });
    return running;
  };
  return {
    refresh,
    getSnapshot: () => snapshot,
    subscribe(l: () => void) {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
    start() {
      void refresh();
      timer ??= setInterval(() => visible() && void refresh(), FUNDS_POLL_MS);
    },
    stop() {
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
  };
}
