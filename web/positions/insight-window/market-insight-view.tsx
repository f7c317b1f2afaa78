// The market insight window: who holds one runner of a market and who is trading it now.
import { useEffect, useRef, useState, useSyncExternalStore, type CSSProperties, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { currentWindow, hasNativeBridge, openExternal } from "../../platform/shell";
import { VENUE_SITE_URL } from "../../account/venue-http";
import { createInsightController, readInsightParams, type InsightController } from "../insight-controller";
import { insightFetchers, insightRequest } from "../insight-request";
import { getHolderLabel, holderLabelStore, setHolderLabel, useHolderLabelsVersion } from "../holder-labels-window";
import { HOLDER_LABELS, PNL_TIERS, holderLabelDef, holderTags, type AgeGroup, type HolderLabelId } from "../holder-tags";
import {
  ageText,
  formatCents,
  formatCount,
  formatMoney,
  formatMoneyShort,
  formatOdds,
  formatPositionValue,
  formatSignedMoney,
  formatSignedMoneyShort,
  formatTrades,
  percentSuffix,
  sidePrice,
  signTone,
} from "../insight-format";
import { insightLayout, moneyFlow, type HolderEntry, type InsightLayout } from "../insight-models";
import { useActivityTradesFeed } from "../insight-feed";
import type { TradeRow } from "../insight-shared";
import { HOLDER_COUNTS, TRADES_KEPT } from "../insight-settings";
import { getEnrichCaches } from "./window-caches";
import { useVisibleWallets } from "./use-visible-wallets";

const BLUE = "#3b82f6";
const RED = "#ef4444";
const PARTNER_URL = String(import.meta.env.VITE_HOLDERS_PARTNER_URL ?? "");

const toneColor = (amount: unknown): string | undefined => {
  const tone = signTone(amount);
  return tone === "positive" ? "var(--qv-pos-text)" : tone === "negative" ? "var(--qv-neg-text)" : undefined;
};

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// ---- small parts -----------------------------------------------------------------------------

function Menu({ open, onClose, width, children }: { open: boolean; onClose: () => void; width: number; children: ReactNode }) {
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (!(e.target as Element).closest?.("[data-insight-menu]")) onClose();
    };
    const t = setTimeout(() => document.addEventListener("mousedown", close));
    return () => {
      clearTimeout(t);
      document.removeEventListener("mousedown", close);
    };
  }, [open, onClose]);
  if (!open) return null;
  return (
    <div data-insight-menu role="menu" className="absolute z-20 mt-1 rounded border border-[var(--qv-line)] bg-[#181818] p-2 text-xs shadow-lg" style={{ width }}>
      {children}
    </div>
  );
}

function Chip({ on, onClick, title, children, testId }: { on: boolean; onClick: () => void; title?: string; children: ReactNode; testId?: string }) {
  return (
    <button type="button" title={title} data-testid={testId} aria-pressed={on} onClick={onClick} className={`qv-btn qv-btn--sm ${on ? "qv-btn--on" : ""}`}>
      {children}
    </button>
  );
}

function NumberRow({ label, value, min = 0, dollar, onCommit }: { label: string; value: number; min?: number; dollar?: boolean; onCommit: (v: number) => void }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    const n = Math.round(Number(text.replace(/[^0-9.]/g, "")));
    if (Number.isFinite(n) && n >= min && text.replace(/[^0-9.]/g, "") !== "") onCommit(n);
    else setText(String(value));
  };
  return (
    <label className="mt-1 flex items-center justify-between gap-2">
      <span>{label}</span>
      <span className="flex items-center gap-1">
        {dollar && "$"}
        <input className="qv-input" style={{ width: 84 }} value={text} onChange={(e) => setText(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === "Enter" && commit()} />
      </span>
    </label>
  );
}

function Gear({ children, width = 216 }: { children: ReactNode; width?: number }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  return (
    <span className="relative" data-insight-menu>
      <button type="button" className="qv-btn qv-btn--sm" title={t("sonar.settings")} onClick={() => setOpen((o) => !o)}>
        ⚙
      </button>
      <Menu open={open} onClose={() => setOpen(false)} width={width}>
        {children}
      </Menu>
    </span>
  );
}

function SideBadge({ side }: { side: "back" | "lay" }) {
  const { t } = useTranslation();
  const back = side === "back";
  return (
    <span className="rounded px-1 text-[10px]" style={{ background: back ? "rgba(59,130,246,.2)" : "rgba(239,68,68,.2)", color: back ? BLUE : RED }}>
      {back ? t("shared.back") : t("shared.lay")}
    </span>
  );
}

function DirectionBadge({ direction }: { direction: string }) {
  const { t } = useTranslation();
  const buy = direction === "BUY";
  return (
    <span className="rounded px-1 text-[10px]" style={{ background: buy ? "rgba(16,185,129,.2)" : "rgba(245,158,11,.2)", color: buy ? "#10b981" : "#f59e0b" }}>
      {buy ? t("sonar.buy") : t("sonar.sell")}
    </span>
  );
}

function LabelName({ wallet, name }: { wallet: string; name: string }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const label = holderLabelDef(getHolderLabel(wallet));
  return (
    <span className="relative inline-flex min-w-0 items-center" data-insight-menu onClick={(e) => e.stopPropagation()}>
      <button type="button" className="flex min-w-0 items-center gap-1 truncate text-left" title={t("sonar.assignLabel")} onClick={() => setOpen((o) => !o)}>
        {label && <span className="inline-block h-2 w-2 shrink-0 rounded-full" style={{ background: label.color }} />}
        <span className="truncate" data-testid="holder-name">{name}</span>
      </button>
      <Menu open={open} onClose={() => setOpen(false)} width={160}>
        {HOLDER_LABELS.map((l) => (
          <button key={l.id} type="button" role="menuitem" data-label={l.id} className="flex w-full items-center gap-2 py-0.5" onClick={() => (setHolderLabel(wallet, l.id, name), setOpen(false))}>
            <span className="inline-block h-2 w-2 rounded-full" style={{ background: l.color }} />
            {t(l.nameKey)}
            {label?.id === l.id && " ✓"}
          </button>
        ))}
        <button type="button" role="menuitem" className="w-full py-0.5 text-left" onClick={() => (setHolderLabel(wallet, null), setOpen(false))}>
          {t("sonar.labelClear")}
        </button>
      </Menu>
    </span>
  );
}

function TagBadges({ metrics, wallet, thresholds }: { metrics: { pnl?: number; trades?: number } | undefined; wallet: string; thresholds: { smartPnl: number; smartTrades: number; botTrades: number } }) {
  const { t } = useTranslation();
  const tags = holderTags(metrics, getHolderLabel(wallet), thresholds);
  if (tags.manual) return null;
  return (
    <>
      {tags.smart && (
        <span className="rounded border px-1 text-[10px]" style={{ borderColor: "#a855f7" }} title={t("sonar.tagSmartTitle", { pnl: formatMoneyShort(thresholds.smartPnl), trades: formatTrades(thresholds.smartTrades) })}>
          {t("sonar.tagSmart")}
        </span>
      )}
      {tags.bot && (
        <span className="rounded border px-1 text-[10px]" style={{ borderColor: "#9ca3af" }} title={t("sonar.tagBotTitle", { trades: formatTrades(thresholds.botTrades) })}>
          {t("sonar.tagBot")}
        </span>
      )}
    </>
  );
}

function ProfileChip({ pnl, trades, color, layout }: { pnl?: number; trades?: number; color?: string; layout: InsightLayout }) {
  const { t } = useTranslation();
  const title = t("sonar.profileChipTitle", { pnl: formatMoney(pnl) || "—", trades: formatTrades(trades) });
  if (pnl === undefined && trades === undefined) return <span style={{ minWidth: 52 }} />;
  if (!layout.chipNumbers) return <span className="inline-block rounded-full" title={title} style={{ width: 14, height: 14, background: color ?? "var(--qv-t3)" }} />;
  return (
    <span data-testid="profile-chip" className="inline-flex items-center justify-center gap-1 rounded border px-1 text-[10px]" title={title} style={{ minWidth: 52, borderColor: color ?? "var(--qv-line)", background: color ? `${color}2e` : undefined }}>
      {formatMoneyShort(pnl)}·{formatTrades(trades)}
    </span>
  );
}

function ProfileLink({ wallet }: { wallet: string }) {
  const { t } = useTranslation();
  return (
    <button type="button" className="text-[var(--qv-t3)]" title={t("sonar.openProfile")} onClick={(e) => (e.stopPropagation(), void openExternal(`${VENUE_SITE_URL}/profile/${encodeURIComponent(wallet)}`).catch(() => undefined))}>
      ↗
    </button>
  );
}

const labelRing = (wallet: string): CSSProperties => {
  const l = holderLabelDef(getHolderLabel(wallet));
  return l ? { boxShadow: `inset 0 0 0 1px ${l.color}`, borderRadius: 4 } : {};
};

// ---- the page --------------------------------------------------------------------------------

// One controller for the page's life, made when the page mounts (never during a render, which
// React may discard) and disposed with it.
function useController(): InsightController | null {
  const [ctl, setCtl] = useState<InsightController | null>(null);
  useEffect(() => {
    const made = createInsightController({
      params: readInsightParams(window.location.hash),
      request: insightRequest,
      fetchers: insightFetchers,
      caches: getEnrichCaches(),
      labelOf: getHolderLabel,
      labelsVersion: () => holderLabelStore().version(),
      storage: localStore(),
    });
    setCtl(made);
    return () => made.dispose();
  }, []);
  return ctl;
}

// Whether this window can be seen: the document's visibility and the window's minimised and
// visible flags, read at start and again 150 ms after each resize or focus change.
function useWindowActivity(ctl: InsightController) {
  useEffect(() => {
    let gone = false;
    let flags = { minimized: false, visible: true };
    const apply = () => ctl.setVisibility({ docHidden: document.visibilityState === "hidden", ...flags });
    const readFlags = async () => {
      if (!hasNativeBridge()) return apply();
      try {
        const w = currentWindow();
        const [minimized, visible] = await Promise.all([w.isMinimized(), w.isVisible()]);
        if (!gone) flags = { minimized, visible };
      } catch {
        // Keep the last flags.
      }
      if (!gone) apply();
    };
    let t: ReturnType<typeof setTimeout> | undefined;
    const later = () => {
      clearTimeout(t);
      t = setTimeout(() => void readFlags(), 150);
    };
    void readFlags();
    document.addEventListener("visibilitychange", apply);
    window.addEventListener("focus", later);
    window.addEventListener("blur", later);
    window.addEventListener("resize", later);
    let stopResized: (() => void) | undefined;
    if (hasNativeBridge())
      void currentWindow()
        .onResized(later)
        .then((s) => (gone ? s() : (stopResized = s)))
        .catch(() => undefined);
    return () => {
      gone = true;
      clearTimeout(t);
      stopResized?.();
      document.removeEventListener("visibilitychange", apply);
      window.removeEventListener("focus", later);
      window.removeEventListener("blur", later);
      window.removeEventListener("resize", later);
    };
  }, [ctl]);
}

function useRememberedWindowSize() {
  useEffect(() => {
    let t: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      clearTimeout(t);
      t = setTimeout(() => {
        const width = Math.round(window.innerWidth);
        const height = Math.round(window.innerHeight);
        if (width > 150 && height > 150) localStore()?.setItem("insightWindowSize", JSON.stringify({ width, height }));
      }, 400);
    };
    window.addEventListener("resize", onResize);
    return () => {
      clearTimeout(t);
      window.removeEventListener("resize", onResize);
    };
  }, []);
}

function useWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const o = new ResizeObserver(() => setWidth(el.clientWidth || window.innerWidth));
    o.observe(el);
    setWidth(el.clientWidth || window.innerWidth);
    return () => o.disconnect();
  }, [ref]);
  return width;
}

function MarketInsightView() {
  const ctl = useController();
  useHolderLabelsVersion();
  if (!ctl) return <div className="h-full" style={{ background: "#101010" }} data-route="/marketInsight" />;
  return <InsightPage ctl={ctl} />;
}

function InsightPage({ ctl }: { ctl: InsightController }) {
  const { t } = useTranslation();
  const s = useSyncExternalStore(ctl.subscribe, ctl.getSnapshot, ctl.getSnapshot);
  useHolderLabelsVersion();
  useWindowActivity(ctl);
  useRememberedWindowSize();
  const listRef = useRef<HTMLDivElement | null>(null);
  const layout = insightLayout(useWidth(listRef));
  const { observe, wallets } = useVisibleWallets(listRef);
  useEffect(() => ctl.setOnScreen(wallets), [ctl, wallets]);
  const live = ctl.liveFeed();
  useActivityTradesFeed({ ...live, onTrade: ctl.onTrade, onConnect: ctl.onConnect });

  const p = ctl.params;
  const title = p.event && p.mkt ? `${p.event} - ${p.mkt}` : p.event || p.mkt || t("sonar.topHolders");
  useEffect(() => {
    document.title = title;
    if (hasNativeBridge()) void currentWindow().setTitle(title).catch(() => undefined);
  }, [title]);

  const cond = ctl.runner().c;
  const closed = !!cond && (s.closedConditions.includes(cond) || s.marketState?.closed === true);
  const [ageMenu, setAgeMenu] = useState(false);
  const [labelMenu, setLabelMenu] = useState(false);
  const tagFilter = { smartOnly: s.smartOnly, hideBots: s.hideBots };

  return (
    <div className="flex h-full flex-col text-xs text-[var(--qv-t1)]" style={{ background: "#101010" }} data-route="/marketInsight" data-testid="insight">
      <div className="flex gap-3 border-b border-[var(--qv-line)] px-2" role="tablist">
        {(["holders", "activity"] as const).map((tab) => (
          <button
            key={tab}
            type="button"
            role="tab"
            data-tab={tab}
            aria-selected={s.tab === tab}
            className="py-1.5"
            style={{ borderBottom: `2px solid ${s.tab === tab ? BLUE : "transparent"}` }}
            onClick={() => ctl.setTab(tab)}
          >
            {tab === "holders" ? `👥 ${t("sonar.topHolders")}` : `⚡ ${t("sonar.activity")}`}
          </button>
        ))}
      </div>
      {p.roster.length > 1 && (
        <select className="qv-input m-1" value={s.runnerId} onChange={(e) => ctl.setRunner(e.target.value)} data-testid="runner-select">
          {p.roster.map((r) => (
            <option key={r.i} value={r.i}>
              {r.n || r.i}
            </option>
          ))}
        </select>
      )}
      <div className="flex flex-wrap items-center gap-1 p-1" data-testid="toolbar">
        {s.tab === "holders" && (
          <span className="flex">
            {(["back", "lay"] as const).map((side) => (
              <button key={side} type="button" data-side={side} className="qv-btn qv-btn--sm" style={s.side === side ? { background: side === "back" ? BLUE : RED, color: "#fff" } : undefined} onClick={() => ctl.setSide(side)}>
                {side === "back" ? t("shared.back") : t("shared.lay")}
              </button>
            ))}
          </span>
        )}
        <Chip on={s.smartOnly} onClick={() => ctl.update({ smartOnly: !s.smartOnly })} title={t("sonar.smartHelp")} testId="chip-smart">
          {t("sonar.smartMoney")}
        </Chip>
        <Gear>
          <div className="font-bold">{t("sonar.smartMoney")}</div>
          <NumberRow label={t("sonar.pnlAtLeast")} dollar value={s.thresholds.smartPnl} onCommit={(v) => ctl.setSetting("tagThresholds", { ...s.thresholds, smartPnl: v })} />
          <NumberRow label={t("sonar.tradesAtLeast")} value={s.thresholds.smartTrades} onCommit={(v) => ctl.setSetting("tagThresholds", { ...s.thresholds, smartTrades: v })} />
          <p className="mt-1 text-[var(--qv-t3)]">{t("sonar.tradesMeaning")}</p>
        </Gear>
        {s.tab === "activity" && (
          <>
            <Chip on={s.bigOn} onClick={() => ctl.toggleBig()} title={t("sonar.bigHelp")} testId="chip-big">
              {t("sonar.bigTrades")}
            </Chip>
            <Gear>
              <div className="font-bold">{t("sonar.bigTrades")}</div>
              <div className="mt-1 flex gap-1">
                {[5, 10, 15].map((pct) => (
                  <button key={pct} type="button" className={`qv-btn qv-btn--sm ${s.bigTrades.mode === "pct" && s.bigTrades.pct === pct ? "qv-btn--on" : ""}`} onClick={() => ctl.setSetting("bigTrades", { ...s.bigTrades, mode: "pct", pct })}>
                    {t("sonar.bigTop", { pct })}
                  </button>
                ))}
              </div>
              <NumberRow label={t("sonar.bigAtLeast")} dollar min={1} value={s.bigTrades.minUsd} onCommit={(v) => ctl.setSetting("bigTrades", { ...s.bigTrades, mode: "usd", minUsd: v })} />
              {s.bigTrades.mode === "usd" && <p className="text-[var(--qv-t3)]">{t("sonar.bigUsingMin")}</p>}
              {s.bigOn && ctl.activityRows().floor !== undefined && <p>{t("sonar.bigFloor", { usd: formatMoneyShort(ctl.activityRows().floor) })}</p>}
            </Gear>
          </>
        )}
        <Chip on={s.hideBots} onClick={() => ctl.update({ hideBots: !s.hideBots })} title={s.hideBots ? t("sonar.showBots") : t("sonar.hideBots")} testId="chip-bots">
          {s.hideBots ? t("sonar.botsHidden") : t("sonar.bots")}
        </Chip>
        <Gear>
          <div className="font-bold">{t("sonar.bots")}</div>
          <NumberRow label={t("sonar.tradesAtLeast")} min={1} value={s.thresholds.botTrades} onCommit={(v) => ctl.setSetting("tagThresholds", { ...s.thresholds, botTrades: v })} />
          <p className="mt-1 text-[var(--qv-t3)]">{t("sonar.tradesMeaning")}</p>
        </Gear>
        {s.tab === "activity" && (
          <>
            <Chip on={s.historyMode} onClick={() => ctl.setHistoryMode(!s.historyMode)} title={t("sonar.sinceStartHelp")} testId="chip-since">
              {t("sonar.sinceStart")}
            </Chip>
            <span className="relative" data-insight-menu>
              <Chip on={s.labelFilter !== "all"} onClick={() => setLabelMenu((o) => !o)} title={t("sonar.labelsTitle")}>
                {s.labelFilter === "all" ? t("sonar.labels") : t(holderLabelDef(s.labelFilter)!.nameKey)}
              </Chip>
              <Menu open={labelMenu} onClose={() => setLabelMenu(false)} width={160}>
                {(["all", ...HOLDER_LABELS.map((l) => l.id)] as Array<"all" | HolderLabelId>).map((id) => (
                  <button key={id} type="button" role="menuitem" className="flex w-full items-center gap-2 py-0.5" onClick={() => (ctl.update({ labelFilter: id }), setLabelMenu(false))}>
                    {id !== "all" && <span className="inline-block h-2 w-2 rounded-full" style={{ background: holderLabelDef(id)!.color }} />}
                    {id === "all" ? t("sonar.labelAll") : t(holderLabelDef(id)!.nameKey)}
                    {s.labelFilter === id && " ✓"}
                  </button>
                ))}
              </Menu>
            </span>
            <select className="qv-input" title={t("sonar.entriesKept")} value={s.entriesKept} onChange={(e) => ctl.setSetting("entriesKept", Number(e.target.value))}>
              {TRADES_KEPT.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </>
        )}
        {s.tab === "holders" && (
          <>
            <span className="relative" data-insight-menu>
              <Chip on={s.hiddenTiers.length > 0 || s.hiddenAges.length > 0} onClick={() => setAgeMenu((o) => !o)} title={t("sonar.pnlAgeTitle")}>
                {t("sonar.pnlAge")}
              </Chip>
              <Menu open={ageMenu} onClose={() => setAgeMenu(false)} width={196}>
                <div className="font-bold">{t("sonar.pnlHeading")}</div>
                {PNL_TIERS.map((tier) => (
                  <label key={tier.color} className="flex items-center gap-2" title={t(tier.labelKey)}>
                    <input type="checkbox" checked={!s.hiddenTiers.includes(tier.color)} onChange={() => ctl.update({ hiddenTiers: s.hiddenTiers.includes(tier.color) ? s.hiddenTiers.filter((c) => c !== tier.color) : [...s.hiddenTiers, tier.color] })} />
                    <span className="inline-block rounded-full" style={{ width: 10, height: 10, background: tier.color }} />
                    {tier.range}
                  </label>
                ))}
                <div className="mt-1 font-bold">{t("sonar.ageHeading")}</div>
                {(["recent", "older"] as AgeGroup[]).map((g) => (
                  <label key={g} className="flex items-center gap-2">
                    <input type="checkbox" checked={!s.hiddenAges.includes(g)} onChange={() => ctl.update({ hiddenAges: s.hiddenAges.includes(g) ? s.hiddenAges.filter((x) => x !== g) : [...s.hiddenAges, g] })} />
                    {g === "recent" ? `🌱 ${t("sonar.ageRecent")}` : `🌳 ${t("sonar.ageOlder")}`}
                  </label>
                ))}
              </Menu>
            </span>
            <select className="qv-input" title={t("sonar.holderCount")} value={s.holderCount} data-testid="holder-count" onChange={(e) => ctl.setSetting("holderCount", Number(e.target.value))}>
              {HOLDER_COUNTS.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </>
        )}
        {PARTNER_URL && (
          <button type="button" className="qv-btn qv-btn--sm ml-auto" title={t("sonar.partnership")} onClick={() => void openExternal(PARTNER_URL).catch(() => undefined)}>
            ◎ {t("sonar.partnershipWord")}
          </button>
        )}
      </div>
      {closed && <div className="px-2 py-1 text-amber-400" data-testid="closed-banner">{t("sonar.marketClosed")}</div>}
      {s.tab === "activity" && s.feed && <FlowBar ctl={ctl} />}
      {s.tab === "holders" && ctl.holderList().loaded && <HolderTotals ctl={ctl} />}
      <div ref={listRef} className="min-h-0 flex-1 overflow-auto" data-testid="insight-list">
        {s.tab === "holders" ? (
          <HolderList ctl={ctl} layout={layout} observe={observe} />
        ) : (
          <TradeList ctl={ctl} layout={layout} observe={observe} tagFilter={tagFilter} />
        )}
      </div>
    </div>
  );
}

function FlowBar({ ctl }: { ctl: InsightController }) {
  const { t } = useTranslation();
  const s = ctl.getSnapshot();
  const f = moneyFlow(s.flow, { nowSec: s.nowSec, minutes: s.flowMinutes, coveredFromSec: s.coverage });
  const back = t("shared.back");
  const lay = t("shared.lay");
  return (
    <div className="px-2 py-1" data-testid="money-flow">
      <div className="flex items-center gap-1">
        <span title={t("sonar.flowTitle", { back, lay })}>{t("sonar.moneyFlow")}</span>
        {[5, 15, 60].map((n) => (
          <button key={n} type="button" className={`qv-btn qv-btn--xs ${s.flowMinutes === n ? "qv-btn--on" : ""}`} onClick={() => ctl.setSetting("flowMinutes", n)}>
            {t("sonar.flowWindow", { n })}
          </button>
        ))}
      </div>
      {f.total > 0 ? (
        <>
          <div className="mt-1 flex h-1 overflow-hidden rounded">
            <div style={{ width: `${f.backPct}%`, background: BLUE }} />
            <div style={{ width: `${f.layPct}%`, background: RED }} />
          </div>
          <div className="flex justify-between" data-testid="flow-text">
            <span>
              {back} <span title={formatMoney(f.back)}>{formatMoneyShort(f.back)}</span> · {f.backPct}%
            </span>
            <span>
              {f.layPct}% · <span title={formatMoney(f.lay)}>{formatMoneyShort(f.lay)}</span> {lay}
            </span>
          </div>
        </>
      ) : (
        <div className="text-[var(--qv-t3)]">{t("sonar.flowNone", { n: f.minutes })}</div>
      )}
      {f.partial && <div className="text-[var(--qv-t3)]">{t("sonar.flowPartial", { n: f.coveredMinutes })}</div>}
    </div>
  );
}

function HolderTotals({ ctl }: { ctl: InsightController }) {
  const { t } = useTranslation();
  const { summary, known, all } = ctl.holderList();
  return (
    <div className="px-2 py-1" data-testid="holder-totals">
      <div className="flex items-center gap-2">
        {PNL_TIERS.filter((tier) => summary.pnlDist[tier.color]).map((tier) => (
          <span key={tier.color} className="flex items-center gap-1" title={t(tier.labelKey)}>
            <span className="inline-block rounded-full" style={{ width: 11, height: 11, background: tier.color }} />
            {summary.pnlDist[tier.color]}
          </span>
        ))}
        <span title={t("sonar.ageRecentTitle")}>🌱 {summary.ageDist.recent}</span>
        <span title={t("sonar.ageOlderTitle")}>🌳 {summary.ageDist.older}</span>
      </div>
      <div>
        {t("sonar.wtdTotal")}
        {known < all.length && ` · ${t("sonar.checkedOf", { n: known, total: all.length })}`}{" "}
        <span style={{ color: toneColor(summary.weightedPnl) }}>{formatMoneyShort(summary.weightedPnl)}</span> /{" "}
        <span style={{ color: toneColor(summary.totalPnl) }}>{formatMoneyShort(summary.totalPnl)}</span>
      </div>
    </div>
  );
}

const HOLDER_GRID = "18px minmax(0,1fr) 112px 92px 72px 100px 18px 16px 16px";
const TRADE_GRID = "34px 92px 84px 104px minmax(0,1fr) 100px 16px";

function HolderList({ ctl, layout, observe }: { ctl: InsightController; layout: InsightLayout; observe: (el: Element | null) => () => void }) {
  const { t } = useTranslation();
  const s = ctl.getSnapshot();
  const { entries, loaded } = ctl.holderList();
  if (!loaded) return <div className="p-2 text-[var(--qv-t3)]">{t("sonar.loadingHolders")}</div>;
  if (!entries.length) return <div className="p-2 text-[var(--qv-t3)]">{t("sonar.noHoldersMatch")}</div>;
  return (
    <>
      {layout.oneLine && (
        <div className="grid px-2 text-[var(--qv-t3)]" style={{ gridTemplateColumns: HOLDER_GRID }}>
          {["#", t("sonar.colTrader"), t("sonar.colPosition"), t("sonar.colAvg"), t("sonar.detailPnl"), t("sonar.colProfile"), "", "", ""].map((h, i) => (
            <span key={i}>{h}</span>
          ))}
        </div>
      )}
      {entries.map((e) => (
        <HolderRow key={e.wallet} e={e} ctl={ctl} layout={layout} observe={observe} open={s.detail?.wallet.toLowerCase() === e.wallet.toLowerCase()} />
      ))}
    </>
  );
}

function Observed({ wallet, observe, children, className, style, onClick, testId }: { wallet: string; observe: (el: Element | null) => () => void; children: ReactNode; className?: string; style?: CSSProperties; onClick?: () => void; testId?: string }) {
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => observe(ref.current), [observe]);
  return (
    <div ref={ref} data-wallet={wallet} data-testid={testId} className={className} style={style} onClick={onClick}>
      {children}
    </div>
  );
}

function HolderRow({ e, ctl, layout, observe, open }: { e: HolderEntry & { rank: number }; ctl: InsightController; layout: InsightLayout; observe: (el: Element | null) => () => void; open: boolean }) {
  const { t } = useTranslation();
  const s = ctl.getSnapshot();
  const price = s.marketState?.prices[e.asset] ?? e.marketCurPrice;
  const net = e.marketNet;
  const worth = net ? (net.side === "back" && price !== undefined ? net.pairs + net.shares * price : net.worth) : price !== undefined ? e.shares * price : undefined;
  const paid = net?.paid ?? (e.marketAvg !== undefined ? e.shares * e.marketAvg : undefined);
  const value = (
    <span style={{ color: "var(--qv-t1)" }} title={[worth !== undefined && t("sonar.worthNow", { usd: formatMoney(worth) }), paid !== undefined && t("sonar.detailPaid", { usd: formatMoney(paid) })].filter(Boolean).join(" · ")}>
      {formatPositionValue(worth ?? paid)}
      {layout.shares && ` · ${formatCount(e.shares)}`}
    </span>
  );
  const avgPrice = sidePrice(e.marketAvg, e.side !== "lay");
  const avg = (
    <span>
      {t("sonar.avg")} {formatOdds(avgPrice)}
      {layout.cents && avgPrice !== undefined && ` (${formatCents(avgPrice)})`}
    </span>
  );
  const pnl = (
    <span className="text-right" style={{ color: toneColor(e.marketPnl) }}>
      {formatSignedMoneyShort(e.marketPnl)}
    </span>
  );
  const age = (
    <span style={{ width: 18, color: "#94a3b8" }} title={t("sonar.accountAge", { age: e.badges?.age.emoji ?? "" })}>
      {e.badges?.age.group === "recent" ? "🌱" : e.badges?.age.group === "older" ? "🌳" : ""}
    </span>
  );
  const name = (
    <span className="flex min-w-0 items-center gap-1">
      <LabelName wallet={e.wallet} name={e.name} />
      <TagBadges metrics={e} wallet={e.wallet} thresholds={s.thresholds} />
    </span>
  );
  const chip = <ProfileChip pnl={e.pnl} trades={e.trades} color={e.badges?.pnl.color} layout={layout} />;
  const toggle = <span title={t("sonar.openDetail")}>{open ? "▾" : "▸"}</span>;
  return (
    <>
      <Observed wallet={e.wallet} observe={observe} testId="holder-row" className="cursor-pointer px-2 py-1 hover:bg-[#1a1a1a]" style={labelRing(e.wallet)} onClick={() => ctl.toggleDetail(e.wallet)}>
        {layout.oneLine ? (
          <div className="grid items-center" style={{ gridTemplateColumns: HOLDER_GRID }}>
            <span>{e.rank}</span>
            {name}
            {value}
            {avg}
            {pnl}
            {chip}
            {age}
            <ProfileLink wallet={e.wallet} />
            {toggle}
          </div>
        ) : (
          <>
            <div className="flex items-center gap-1">
              <span>{e.rank}</span>
              {name}
              <span className="ml-auto flex items-center gap-1">
                {chip}
                {age}
                <ProfileLink wallet={e.wallet} />
                {toggle}
              </span>
            </div>
            <div className="flex gap-2" style={{ paddingLeft: layout.size === "xs" ? 0 : 22 }}>
              {value}
              {avg}
              <span className="ml-auto">{pnl}</span>
            </div>
          </>
        )}
      </Observed>
      {open && <Detail ctl={ctl} />}
    </>
  );
}

function TradeList({ ctl, layout, observe, tagFilter }: { ctl: InsightController; layout: InsightLayout; observe: (el: Element | null) => () => void; tagFilter: { smartOnly: boolean; hideBots: boolean } }) {
  const { t } = useTranslation();
  const s = ctl.getSnapshot();
  const { rows } = ctl.activityRows();
  void tagFilter;
  const all = s.feed?.length ?? 0;
  const footer = s.historyMode && s.history && (
    <div className="p-2 text-center text-[var(--qv-t3)]" data-testid="history-footer">
      {s.history.loading ? (
        t("sonar.historyLoading")
      ) : s.history.capped ? (
        t("sonar.historyCap")
      ) : s.history.done ? (
        t("sonar.historyEnd")
      ) : (
        <button type="button" className="qv-btn qv-btn--sm" onClick={() => ctl.loadOlder()}>
          {s.history.error ? t("sonar.historyRetry") : t("sonar.loadOlder")}
        </button>
      )}
    </div>
  );
  if (!s.feed || (all === 0 && !(s.history?.rows.length ?? 0))) return <div className="p-2 text-[var(--qv-t3)]">{t("sonar.waitingTrades")}{footer}</div>;
  return (
    <>
      {layout.oneLine && (
        <div className="grid px-2 text-[var(--qv-t3)]" style={{ gridTemplateColumns: TRADE_GRID }}>
          {[t("sonar.colTime"), t("sonar.colEntry"), t("sonar.colPrice"), t("sonar.colValue"), t("sonar.colTrader"), t("sonar.colProfile"), ""].map((h, i) => (
            <span key={i}>{h}</span>
          ))}
        </div>
      )}
      {rows.length === 0 ? <div className="p-2 text-[var(--qv-t3)]">{t("sonar.noTradesMatch")}</div> : rows.map((r) => <TradeLine key={`${r.tx}:${r.wallet}:${r.price}:${r.shares}:${r.direction}`} r={r} ctl={ctl} layout={layout} observe={observe} />)}
      {footer}
    </>
  );
}

function Age({ ts, nowSec }: { ts?: number; nowSec: number }) {
  const { t } = useTranslation();
  const a = ageText(ts, nowSec);
  return <span style={{ color: a.key === "sonar.agoS" ? "#f97316" : undefined }}>{t(a.key, { n: a.n })}</span>;
}

function TradeLine({ r, ctl, layout, observe }: { r: TradeRow; ctl: InsightController; layout: InsightLayout; observe: (el: Element | null) => () => void }) {
  const s = ctl.getSnapshot();
  const m = s.metrics[r.wallet.toLowerCase()];
  const price = sidePrice(r.price, r.side === "back");
  const odds = (
    <span>
      {formatOdds(price)}
      {layout.cents && price !== undefined && ` · ${formatCents(price)}`}
    </span>
  );
  const value = (
    <span>
      {formatMoneyShort(r.value)}
      {layout.shares && ` · ${formatCount(r.shares)}`}
    </span>
  );
  const name = (
    <span className="flex min-w-0 items-center gap-1">
      <LabelName wallet={r.wallet} name={r.name} />
      <TagBadges metrics={m} wallet={r.wallet} thresholds={s.thresholds} />
    </span>
  );
  const chip = <ProfileChip pnl={m?.pnl} trades={m?.trades} color={m?.badges.pnl.color} layout={layout} />;
  return (
    <Observed wallet={r.wallet} observe={observe} testId="trade-row" className="qv-row-in px-2 py-1" style={labelRing(r.wallet)}>
      {layout.oneLine ? (
        <div className="grid items-center" style={{ gridTemplateColumns: TRADE_GRID }}>
          <Age ts={r.ts} nowSec={s.nowSec} />
          <span className="flex gap-1">
            <DirectionBadge direction={r.direction} />
            <SideBadge side={r.side} />
          </span>
          {odds}
          {value}
          {name}
          {chip}
          <ProfileLink wallet={r.wallet} />
        </div>
      ) : (
        <>
          <div className="flex items-center gap-1">
            {name}
            <span className="ml-auto flex items-center gap-1">
              {chip}
              <ProfileLink wallet={r.wallet} />
              <Age ts={r.ts} nowSec={s.nowSec} />
            </span>
          </div>
          <div className="flex items-center gap-1">
            <DirectionBadge direction={r.direction} />
            <SideBadge side={r.side} />
            {odds}
            <span className="ml-auto">{value}</span>
          </div>
        </>
      )}
    </Observed>
  );
}

function Detail({ ctl }: { ctl: InsightController }) {
  const { t } = useTranslation();
  const s = ctl.getSnapshot();
  const d = s.detail;
  const view = ctl.detailView();
  const runnerName = ctl.runner().n;
  const body = (() => {
    if (!d || d.loading || !view) return t("sonar.detailLoading");
    if (d.positionsFailed && d.tradesFailed && d.positions === undefined && d.trades === undefined) return t("sonar.detailError");
    const { lines, net, trades, latestCapped } = view;
    const realized = net.realized !== undefined && (
      <span style={{ color: toneColor(net.realized) }} title={`${formatSignedMoney(net.realized)} · ${t("sonar.detailRealizedHint")}`}>
        {t("sonar.detailRealized", { usd: formatSignedMoneyShort(net.realized) })}
      </span>
    );
    return (
      <>
        {lines.length ? (
          <>
            <div className="font-bold">{t("sonar.detailPosition")}</div>
            {lines.map((l) => (
              <div key={l.asset} className="mt-1" data-testid="detail-line">
                <div className="flex items-center gap-1">
                  <SideBadge side={l.side} />
                  {l.side === "back" ? l.outcome : runnerName} · {t("sonar.detailShares", { n: formatCount(l.shares) })} · {t("sonar.avg")} {formatOdds(sidePrice(l.avgPrice, l.side === "back"))} ({formatCents(sidePrice(l.avgPrice, l.side === "back"))})
                </div>
                <div className="flex gap-2">
                  <span>{t("sonar.detailWorth", { usd: formatMoneyShort(l.currentValue) })}</span>
                  <span title={`${formatMoney(l.cost)} · ${t("sonar.detailPaidHint")}`}>{t("sonar.detailPaid", { usd: formatMoneyShort(l.cost) })}</span>
                  <span style={{ color: toneColor(l.pnl) }}>
                    {t("sonar.detailPnl")} {formatSignedMoneyShort(l.pnl)}
                    {percentSuffix(l.pnlPct)}
                  </span>
                  {!net.both && realized}
                </div>
              </div>
            ))}
            {net.both && (
              <div
                className="mt-1 rounded border border-[var(--qv-line)] p-1"
                data-testid="detail-net"
                title={net.ifBack !== undefined && net.ifLay !== undefined ? [t("sonar.detailIfWins", { outcome: net.backOutcome || t("shared.back"), usd: formatSignedMoney(net.ifBack) }), t("sonar.detailIfWins", { outcome: net.layOutcome || t("shared.lay"), usd: formatSignedMoney(net.ifLay) })].join(" · ") : undefined}
              >
                <div className="flex items-center gap-1">
                  {net.side ? (
                    <>
                      {t("sonar.detailNet")} <SideBadge side={net.side} /> {net.side === "back" ? net.outcome : runnerName} {t("sonar.detailShares", { n: formatCount(net.shares) })}
                    </>
                  ) : (
                    t("sonar.detailNetFlat")
                  )}
                  {" · "}
                  <span title={t("sonar.detailPairsHint", { back: net.backOutcome || t("shared.back"), lay: net.layOutcome || t("shared.lay") })}>{t("sonar.detailPairs", { n: formatCount(net.pairs) })}</span>
                </div>
                <div className="flex flex-wrap gap-2">
                  <span>{t("sonar.detailWorth", { usd: formatMoneyShort(net.worth) })}</span>
                  <span>{t("sonar.detailPaid", { usd: formatMoneyShort(net.paid) })}</span>
                  <span style={{ color: toneColor(net.pnl) }}>
                    {t("sonar.detailPnl")} {formatSignedMoneyShort(net.pnl)}
                    {percentSuffix(net.pnlPct)}
                  </span>
                  {net.worst !== undefined && <span style={{ color: toneColor(net.worst) }}>{t("sonar.detailWorst", { usd: formatSignedMoneyShort(net.worst) })}</span>}
                  {realized}
                </div>
              </div>
            )}
          </>
        ) : (
          <div>
            {t("sonar.detailNoPosition")} {realized}
          </div>
        )}
        {trades.length > 0 && (
          <>
            <div className="mt-1 font-bold">
              {t("sonar.detailTrades")}
              {latestCapped && ` · ${t("sonar.detailLatest", { n: 50 })}`}
            </div>
            {trades.map((g, i) => (
              <div key={i} className="flex items-center gap-1" title={(g.count ?? 1) > 1 ? t("sonar.detailTradesInRow", { n: g.count }) : undefined}>
                <Age ts={g.ts} nowSec={s.nowSec} />
                <DirectionBadge direction={g.direction} />
                <SideBadge side={g.side} />
                {formatOdds(sidePrice(g.price, g.side === "back"))}
                <span className="ml-auto">
                  {formatMoneyShort(g.value)} · {formatCount(g.shares)}
                </span>
              </div>
            ))}
          </>
        )}
      </>
    );
  })();
  return (
    <div className="mx-2 mb-1 rounded bg-[#161616] p-2" data-testid="holder-detail" onClick={(e) => e.stopPropagation()}>
      {body}
    </div>
  );
}

export default MarketInsightView;
export { MarketInsightView };
