// The frame around one ladder: the header with the stake plan and window buttons, the stake row,
// the P&L bar, the ladder, and the orders panel and chart with the footer that folds them.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { LIVE_RELAY_BASE_URL } from "../account/venue-http";
import { useActiveMarketsStore } from "../live/active-markets-provider";
import { runnerKey } from "../live/active-markets-store";
import { marketHead, runnersOfRecord, sameMarketHead, sameShallow, useStoreSelector, useMarketSelector } from "../live/market-selectors";
import { findRunner } from "./ladder-model";
import { badgeAddress } from "../market/event-teams";
import { currentWindow } from "../platform/shell";
import { createBetProjection } from "../positions/bet-projection";
import { MainWindowContext } from "../shell/main-window";
import { useMarketFunctionsOptional } from "../shell/market-functions";
import { sortInWindow } from "../shell/window-arrange";
import { openChartsWindow, openSingleLadderWindow, settingsLadderWidth } from "../shell/window-open";
import { i18n } from "../shell/i18n";
import { useUserSettings } from "../shell/user-settings";
import { LadderMarketContext, RunnerBetStakesContext } from "./ladder-market";
import { MenuItem, PopupMenu } from "./popup-menu";
import { InLadderRunnerChart } from "./in-ladder-chart";
import { lineFamily, useLineSteps, type LineStep } from "./line-steps";
import { betPanelHeight, chartHeight, groupOrderPills, isDrawRunner, orderAgeText, orderFontPx, runnerLogo, setSelectedRunner, sortOrders, STAKE_PLAN_BADGES, type OrderPillGroup, type StakePlan, type WhatIfPnLStore } from "./runner-card-model";
import { RUNNER_DRAG_TYPE } from "./ladder-strip-model";
import { useServices } from "./services-hub";
import { ladderFocus } from "./shortcuts";
import { StakeSelector } from "./stake-selector";
import { useBetStakes } from "./stake-store";
import { cycleById } from "./shortcut-actions";
import { parseStakeInput, resolveSelectedStake, type StakeSelection } from "./stakes";
import { ticks } from "./ticks";
import { useContext } from "react";

type Dict = Record<string, unknown>;
const bets = createBetProjection({ ticks });
const tr = (key: string, text: string, values?: Dict) => i18n.t(key, { defaultValue: text, ...(values ?? {}) });

const STATUS_COLOURS: Record<string, string> = { WINNER: "#15803d", LOSER: "#f87171", REMOVED: "#b91c1c" };

export interface RunnerCardProps {
  selectionId: string;
  marketId: string;
  eventName?: string;
  marketName?: string;
  runnerName?: string;
  winningStatus?: string;
  ifLosesPnl?: number;
  marketSelectedBetStakeId?: number;
  marketSelectedBetStake?: StakeSelection | null;
  whatIfStore: WhatIfPnLStore;
  runnerPnL?: number;
  runnerData?: Dict;
  removeRunner?: () => void;
  displayedRunnerIdsLength?: number;
  children?: ReactNode;
  // Replaces the default undock (the runner's own single-ladder window).
  onUndock?: () => void;
  onReplaceRunner?: (runner: Dict) => void;
  otherRunners?: Dict[];
  // Runners of the market not shown yet, for the add-runner menu.
  remainingRunners?: Dict[];
  onAddRunner?: (runner: Dict) => void;
  onWindowResize?: (displayedCount: number) => void;
  runnerWidthOverride?: number;
  // Set by a strip: the header drags the card by this id to a new place.
  draggableId?: string;
  index?: number;
  runnerStakeMemory?: Record<string, unknown>;
  setRunnerStake?: (key: string, stake: StakeSelection) => void;
  stakePlan?: string;
  setStakePlan?: (plan: StakePlan) => void;
}

export function RunnerCard(p: RunnerCardProps) {
  const { settings, updateSettings } = useUserSettings();
  const market = useContext(LadderMarketContext);
  const { betStakeValues } = useBetStakes();
  const { locationService, betService } = useServices();
  const store = useActiveMarketsStore();
  const shell = useContext(MainWindowContext);
  const mg = (settings.marketGlobal ?? {}) as Dict;
  const isMain = market?.isMainWindow === true;
  // The market record as it is now, for the buttons; the card renders with what it shows of the
  // market (the event for the logo, the line family, the number of runners), not on every tick.
  const marketRecord = (): Dict => (store.getSnapshot()[p.marketId] as Dict | undefined) ?? { marketId: p.marketId };
  const shown = useMarketSelector(
    store,
    p.marketId,
    (markets) => {
      const m = markets[p.marketId] as Dict | undefined;
      return { event: m?.event, lines: !!lineFamily(m), runnerCount: runnersOfRecord(m).length };
    },
    sameShallow,
  );
  const logo = runnerLogo(shown.event, p.runnerName, (l) => badgeAddress(l, LIVE_RELAY_BASE_URL));
  // Without a replace handler, another runner chosen in the title opens in a window of its own.
  const openRunnerWindow = (r: Dict) => {
    const m = marketRecord();
    void openSingleLadderWindow({ settings, market: { ...m, eventName: m.eventName ?? p.eventName, marketName: m.marketName ?? p.marketName }, selectionId: r.selectionId ?? r.id, runnerName: r.runnerName ?? r.name });
  };
  const undock = p.onUndock ?? (() => openRunnerWindow({ selectionId: p.selectionId, runnerName: p.runnerName }));
  const undockChart = () => void openChartsWindow({ market: chartsMarketOf(marketRecord(), p), selectionId: p.selectionId, runnerName: p.runnerName }).catch(() => undefined);
  const count = p.displayedRunnerIdsLength ?? 1;
  const ownWindow = !isMain && !(shell?.isMarketUndockWindow ?? false) && !(shell?.isMainWindow ?? false);
  const perRunner = mg.selectBetStakeLadder === true;

  // The runner's own stake, else the market's.
  const memoryKey = `${p.marketId}::${p.selectionId}`;
  const stored = p.runnerStakeMemory?.[memoryKey];
  const resolved = useMemo(
    () =>
      resolveSelectedStake({ persistedRef: perRunner ? stored : undefined, betStakeValues, marketSelectedBetStake: p.marketSelectedBetStake, marketSelectedBetStakeId: p.marketSelectedBetStakeId ?? 0, defaultCustomStakeValue: 1 }) ?? null,
    [perRunner, stored, betStakeValues, p.marketSelectedBetStake, p.marketSelectedBetStakeId],
  );
  const [stake, setStake] = useState<StakeSelection | null>(resolved);
  useEffect(() => {
    setStake((old) => (old?.value === resolved?.value && old?.id === resolved?.id ? old : resolved));
  }, [resolved]);
  const choose = (next: StakeSelection) => {
    setStake(next);
    p.setRunnerStake?.(memoryKey, next);
  };

  const [panelOpen, setPanelOpen] = useState(mg.betPanelExpanded !== false);
  const [chartOpen, setChartOpen] = useState(mg.openRunnerChartByDefault === true);
  const [panelHeight, setPanelHeight] = useState(() => betPanelHeight(mg.betPanelHeightPx, isMain));
  const latest = useRef({ stake, betStakeValues, perRunner, choose });
  latest.current = { stake, betStakeValues, perRunner, choose };

  useEffect(() => {
    const onPanels = (e: Event) => setPanelOpen(!!(e as CustomEvent).detail?.expanded);
    const onCharts = (e: Event) => setChartOpen(!!(e as CustomEvent).detail?.open);
    const onCycle = (e: Event) => {
      const d = (e as CustomEvent).detail ?? {};
      const l = latest.current;
      if (!l.perRunner || String(d.selectionId) !== String(p.selectionId)) return;
      const next = cycleById(l.betStakeValues, l.stake?.id === "custom" ? undefined : l.stake?.id, d.direction === "prev" ? "prev" : "next");
      if (next) l.choose(next);
    };
    window.addEventListener("pm:set-bet-panels", onPanels);
    window.addEventListener("pm:set-runner-charts", onCharts);
    window.addEventListener("pm:cycle-stake", onCycle);
    return () => {
      window.removeEventListener("pm:set-bet-panels", onPanels);
      window.removeEventListener("pm:set-runner-charts", onCharts);
      window.removeEventListener("pm:cycle-stake", onCycle);
    };
  }, [p.selectionId]);

  useEffect(() => {
    ladderFocus.registerLadder(p.selectionId);
    return () => ladderFocus.unregisterLadder(p.selectionId);
  }, [p.selectionId]);

  const showPanel = mg.showBetPanelOnLadder !== false;
  const showChart = mg.showChartOnLadder !== false;
  const orders = (p.runnerData?.activeOrders ?? {}) as { matched?: Dict[]; unmatched?: Dict[] };
  const rule = mg.showExchangeStakeOnOrders === true ? "stake" : "cost";
  const unmatched = useMemo(() => groupOrderPills({ rows: sortOrders(orders.unmatched, (o) => o.placedDate ?? o._placedDate), matched: false, amountOf: (o) => bets.getDisplayAmount(o, "remaining", rule) }), [orders.unmatched, rule]);
  const matched = useMemo(() => groupOrderPills({ rows: sortOrders(orders.matched, (o) => o._placedDate ?? o.placedDate), matched: true, aggregate: false, amountOf: (o) => bets.getDisplayAmount(o, "matched", rule) }), [orders.matched, rule]);
  const width = p.runnerWidthOverride && p.runnerWidthOverride > 0 ? p.runnerWidthOverride : settingsLadderWidth(settings as never);
  const draw = isDrawRunner(p.runnerName);
  const header = STATUS_COLOURS[String(p.winningStatus ?? "").toUpperCase()] ?? "#101010";
  const plan = (p.stakePlan ?? (market?.definitions?.betStakePlan as string | undefined) ?? "stake") as StakePlan;
  const prefix = ["WINNER", "LOSER", "REMOVED"].includes(String(p.winningStatus ?? "").toUpperCase()) ? `[${String(p.winningStatus)}] ` : "";

  const stakes = useMemo(() => ({ runnerSelectedBetStake: stake }), [stake]);
  return (
    <RunnerBetStakesContext.Provider value={stakes}>
      <div
        className="pm-runner-card"
        data-draw-runner={draw ? "" : undefined}
        onMouseEnter={() => {
          setSelectedRunner(p.selectionId);
          ladderFocus.setFocusedLadder(p.selectionId);
        }}
        style={{ width, display: "flex", flexDirection: "column", height: "100%", border: `1px solid ${draw ? "#9ca3af" : "#262626"}`, ["--pm-order-font" as string]: `${orderFontPx(mg.orderFontPx)}px` }}
      >
        <div
          className="pm-runner-header"
          draggable={p.draggableId ? true : undefined}
          data-index={p.index}
          onDragStart={
            p.draggableId
              ? (e) => {
                  e.dataTransfer.effectAllowed = "move";
                  e.dataTransfer.setData(RUNNER_DRAG_TYPE, p.draggableId!);
                }
              : undefined
          }
          style={{ cursor: p.draggableId ? "grab" : undefined, height: 24, background: header, display: "flex", alignItems: "center", gap: 4, padding: "0 4px", flex: "0 0 auto", overflow: "hidden" }}
        >
          {logo && <img className="pm-runner-logo" src={logo.src} width={logo.width} height={logo.height} alt="" onError={(e) => void (e.currentTarget.style.display = "none")} />}
          <RunnerTitle title={`${prefix}${p.runnerName ?? ""}`} isMain={isMain} others={p.otherRunners} marketId={p.otherRunners ? undefined : shown.runnerCount ? p.marketId : undefined} onPick={p.onReplaceRunner ?? openRunnerWindow} />
          {isMain && shown.lines && <LineStepper marketId={p.marketId} />}
          <StakePlanSelector value={plan} onChange={(v) => p.setStakePlan?.(v)} variant="header" />
          {!!p.remainingRunners?.length && p.onAddRunner && (
            <PopupMenu
              menuWidth={208}
              trigger={
                <button type="button" title={tr("runner.addRunner", "Add Runner")}>
                  +
                </button>
              }
            >
              {({ close }) =>
                p.remainingRunners!.map((r) => (
                  <MenuItem
                    key={String(r.selectionId ?? r.id)}
                    onClick={() => {
                      close();
                      p.onAddRunner?.(r);
                      p.onWindowResize?.(count + 1);
                    }}
                  >
                    {String(r.runnerName ?? r.name ?? "")}
                  </MenuItem>
                ))
              }
            </PopupMenu>
          )}
          {isMain && (
            <button type="button" title={tr("runner.undockRunner", "Undock Runner")} onClick={undock}>
              ⧉
            </button>
          )}
          {ownWindow && (
            <>
              <button type="button" title={tr("runner.sortInWindow", "Sort In Window")} onClick={() => void sortInWindow(currentWindow(), { width: window.innerWidth })}>
                ⇹
              </button>
              <button
                type="button"
                title={tr("runner.alwaysOnTop", "Always on top")}
                aria-pressed={shell?.alwaysOnTop === true}
                onClick={() => {
                  const next = !(shell?.alwaysOnTop === true);
                  void currentWindow()
                    .setAlwaysOnTop(next)
                    .then(() => shell?.setAlwaysOnTop(next))
                    .catch(() => {});
                }}
              >
                {shell?.alwaysOnTop ? "⊙" : "○"}
              </button>
            </>
          )}
          {count > 1 && p.removeRunner && (
            <button
              type="button"
              title={tr("runner.removeRunner", "Remove Runner")}
              onClick={() => {
                p.removeRunner?.();
                p.onWindowResize?.(count - 1);
              }}
            >
              ×
            </button>
          )}
        </div>
        {perRunner && (
          <div className="pm-stake-row" style={{ flex: "0 0 auto" }}>
            <StakeSelector selectedBetStake={stake} setSelectedBetStake={choose} leading={!isMain ? <CustomStakeInput selectedBetStake={stake} setSelectedBetStake={choose} variant="compact" /> : undefined} />
          </div>
        )}
        <RunnerPnLBar whatIfStore={p.whatIfStore} selectionId={p.selectionId} runnerPnL={p.runnerPnL ?? 0} ifLosesPnl={p.ifLosesPnl} format={(v) => locationService.formatCurrency?.(v) ?? v.toFixed(2)} />
        <div className="pm-ladder-area" style={{ flex: "1 1 auto", minHeight: 0 }}>
          {p.children}
        </div>
        {showPanel && panelOpen && (
          <div className="pm-orders-panel" style={{ height: panelHeight, flex: "0 0 auto", overflowY: "auto" }}>
            <div
              className="pm-order-caption"
              title={tr("runner.dragToResizeOrders", "Drag to resize")}
              style={{ cursor: "row-resize" }}
              onPointerDown={(e) => {
                if (e.button !== 0) return;
                const startY = e.clientY;
                const start = panelHeight;
                let last = start;
                const move = (ev: PointerEvent) => setPanelHeight((last = betPanelHeight(start + (startY - ev.clientY), isMain)));
                const up = () => {
                  window.removeEventListener("pointermove", move);
                  window.removeEventListener("pointerup", up);
                  window.removeEventListener("pointercancel", up);
                  updateSettings("marketGlobal.betPanelHeightPx", last);
                };
                window.addEventListener("pointermove", move);
                window.addEventListener("pointerup", up);
                window.addEventListener("pointercancel", up);
              }}
            >
              {tr("runner.predictions", "Predictions")} {unmatched.length + matched.length}
            </div>
            {unmatched.map((g) => (
              <OrderPill key={`u${g.key}`} group={g} matched={false} onCancel={() => void betService.cancelBet({ bets: g.bets, marketId: p.marketId })} />
            ))}
            {matched.map((g) => (
              <OrderPill key={`m${g.key}`} group={g} matched />
            ))}
          </div>
        )}
        {showChart && chartOpen && <LiveRunnerChart marketId={p.marketId} selectionId={p.selectionId} runnerData={p.runnerData} invert={mg.invertedColorsInLadder === true} height={chartHeight(isMain)} onUndock={undockChart} />}
        {(showPanel || showChart) && (
          <div className="pm-runner-footer" style={{ height: 22, flex: "0 0 auto", display: "flex", gap: 4 }}>
            {showPanel && (
              <button
                type="button"
                title={panelOpen ? tr("runner.hideOrders", "Hide orders") : tr("runner.showOrders", "Show orders")}
                onClick={() => {
                  setPanelOpen(!panelOpen);
                  updateSettings("marketGlobal.betPanelExpanded", !panelOpen);
                }}
              >
                Orders <span style={{ background: "#C29204", color: "#000", borderRadius: 6, padding: "0 4px" }}>{unmatched.length + matched.length}</span>
              </button>
            )}
            {showChart && (
              <button type="button" title={tr("runner.toggleChart", "Toggle Chart")} onClick={() => setChartOpen(!chartOpen)}>
                Chart
              </button>
            )}
          </div>
        )}
      </div>
    </RunnerBetStakesContext.Provider>
  );
}

// The charts window is addressed by the event too, and titled by the card's own names.
function chartsMarketOf(m: Dict, p: RunnerCardProps): Dict {
  const event = m.event && typeof m.event === "object" ? (m.event as Dict) : {};
  return { ...m, marketId: p.marketId, eventName: p.eventName ?? m.eventName, marketName: p.marketName ?? m.marketName, eventId: m.eventId ?? event.id };
}

// The chart follows its runner's prices: it alone listens to every change of the runner.
function LiveRunnerChart({ marketId, selectionId, runnerData, ...rest }: { marketId: string; selectionId: string; runnerData?: Dict } & Omit<Parameters<typeof InLadderRunnerChart>[0], "runnerData">) {
  const store = useActiveMarketsStore();
  const live = useStoreSelector(store, runnerKey(marketId, selectionId), (markets) => findRunner(markets[marketId] as Dict | undefined, selectionId));
  return <InLadderRunnerChart runnerData={live ?? runnerData} {...rest} />;
}

// The other runners with their prices, read from the store while the menu is open.
function LiveRunnerItems({ marketId, close, onPick }: { marketId: string; close: () => void; onPick: (r: Dict) => void }) {
  const store = useActiveMarketsStore();
  const runners = useMarketSelector(store, marketId, (markets) => runnersOfRecord(markets[marketId]), (a, b) => a.length === b.length && a.every((r, i) => r === b[i]));
  return <RunnerItems others={runners} close={close} onPick={onPick} />;
}

function RunnerTitle({ title, isMain, others, marketId, onPick }: { title: string; isMain: boolean; others?: Dict[]; marketId?: string; onPick?: (r: Dict) => void }) {
  const text = <span style={{ flex: "1 1 0", minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", fontWeight: 600 }}>{title}</span>;
  if (isMain || !(others?.length || marketId) || !onPick) return text;
  return (
    <PopupMenu trigger={text} menuWidth={240} triggerClassName="pm-runner-title" triggerStyle={{ flex: "1 1 0", minWidth: 0, display: "flex", overflow: "hidden" }}>
      {({ close }) => (others?.length ? <RunnerItems others={others} close={close} onPick={onPick} /> : <LiveRunnerItems marketId={marketId!} close={close} onPick={onPick} />)}
    </PopupMenu>
  );
}

function RunnerItems({ others, close, onPick }: { others: Dict[]; close: () => void; onPick: (r: Dict) => void }) {
  return (
    <>
      {others.map((r) => {
          const price = Number(r.lastPriceTraded);
          const prob = price > 0 ? (price < 1 ? price * 100 : 100 / price) : 0;
          const colour = prob < 20 ? "#f87171" : prob < 50 ? "#facc15" : "#4ade80";
          return (
            <MenuItem
              key={String(r.selectionId ?? r.id)}
              onClick={() => {
                close();
                onPick(r);
              }}
            >
              {String(r.runnerName ?? r.name ?? "")} <span style={{ color: colour }}>{Number.isFinite(price) ? String(ticks.displayOddsWithType(price, "impliedOdds", 0.01) ?? "") : ""}</span>
            </MenuItem>
          );
        })}
    </>
  );
}

// Up and down the event's lines of the same totals or spread market; a missing step keeps its place.
function LineStepper({ marketId }: { marketId: string }) {
  const store = useActiveMarketsStore();
  const market = useMarketSelector(store, marketId, (markets) => marketHead(markets[marketId]), sameMarketHead) ?? { marketId };
  const { next, prev } = useLineSteps(market);
  const functions = useMarketFunctionsOptional();
  const kind = lineFamily(market) === "spreads" ? "Spread" : "Over/Under";
  const arrow = (step: LineStep | null, glyph: string) =>
    step ? (
      <button type="button" className="pm-line-step" title={`${kind} ${step.label}`} onClick={() => void functions?.replaceMarket(step.market, (store.getSnapshot()[marketId] as Dict | undefined) ?? market)}>
        {glyph}
      </button>
    ) : (
      <span className="pm-line-step" style={{ display: "inline-block", width: "1em" }} />
    );
  return (
    <span className="pm-line-stepper" style={{ display: "inline-flex", flex: "0 0 auto" }}>
      {arrow(next, "▲")}
      {arrow(prev, "▼")}
    </span>
  );
}

const PLAN_NAMES: Record<StakePlan, string> = { stake: "Stake", profit: "Profit", liability: "Liability", exposure: "Exposure" };

export function StakePlanSelector({ value, onChange, variant = "default", shorten = false }: { value?: string; onChange?: (plan: StakePlan) => void; variant?: "default" | "header"; shorten?: boolean }) {
  const plan = (value && value in STAKE_PLAN_BADGES ? value : "stake") as StakePlan;
  const badge = STAKE_PLAN_BADGES[plan];
  const name = tr(`market.betTypes.${plan}`, PLAN_NAMES[plan]);
  const title = `${tr("market.betType", "Order Type")}: ${name}`;
  return (
    <PopupMenu
      trigger={
        <button type="button" title={title} className={`pm-stake-plan ${badge.colour}`} style={variant === "header" ? { width: 18, height: 18, padding: 0 } : { width: "100%" }}>
          {variant === "header" ? badge.letter : shorten ? badge.short : name}
        </button>
      }
    >
      {({ close }) =>
        (["stake", "liability", "exposure"] as StakePlan[]).map((p) => (
          <MenuItem
            key={p}
            active={p === plan}
            onClick={() => {
              close();
              onChange?.(p);
            }}
          >
            {tr(`market.betTypes.${p}`, PLAN_NAMES[p])}
          </MenuItem>
        ))
      }
    </PopupMenu>
  );
}

// Accepts digits with at most one "." or ","; a positive number typed while the custom stake is
// chosen selects it at once.
export const acceptsStakeText = (text: string): boolean => /^\d*([.,]\d*)?$/.test(text);

export function CustomStakeInput({ selectedBetStake, setSelectedBetStake, variant = "default" }: { selectedBetStake: StakeSelection | null; setSelectedBetStake: (s: StakeSelection) => void; variant?: "default" | "compact" }) {
  const custom = selectedBetStake?.id === "custom";
  const [text, setText] = useState(custom ? String(selectedBetStake?.value ?? "") : "");
  const lastCustom = useRef(custom ? Number(selectedBetStake?.value) : 1);
  if (custom) lastCustom.current = Number(selectedBetStake?.value) || lastCustom.current;
  const commit = (t: string) => {
    const v = parseStakeInput(t);
    if (v !== undefined && v > 0) setSelectedBetStake({ id: "custom", value: v });
  };
  return (
    <input
      className={`pm-custom-stake${custom ? " pm-custom-stake-on" : ""}`}
      inputMode="decimal"
      autoCorrect="off"
      placeholder="0"
      value={text}
      style={custom ? (variant === "compact" ? { color: "var(--qv-acc)" } : { borderColor: "#a3e635" }) : undefined}
      onChange={(e) => {
        const t = e.target.value;
        if (!acceptsStakeText(t)) return;
        setText(t);
        if (custom) commit(t);
      }}
      onFocus={(e) => {
        e.target.select();
        commit(text);
      }}
      onBlur={() => {
        const v = parseStakeInput(text);
        if (v === undefined || !(v > 0)) setText(String(custom ? lastCustom.current : 1));
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === "Escape") e.currentTarget.blur();
      }}
    />
  );
}

export function RunnerPnLBar({ whatIfStore, selectionId, runnerPnL, ifLosesPnl, format }: { whatIfStore: WhatIfPnLStore; selectionId: string; runnerPnL: number; ifLosesPnl?: number; format: (v: number) => string }) {
  const whatIf = useSyncExternalStore(whatIfStore.subscribe, whatIfStore.getSnapshot);
  const round = (v: number) => Math.round(v * 100) / 100;
  const next = whatIf.pnls?.[selectionId];
  const colour = round(runnerPnL) > 0 ? "#4ade80" : round(runnerPnL) < 0 ? "#f87171" : undefined;
  return (
    <div className="pm-runner-pnl" style={{ display: "flex", justifyContent: "space-between", flex: "0 0 auto", fontSize: 12, padding: "0 4px" }}>
      <span>
        <span style={{ color: colour }}>{format(runnerPnL)}</span>
        {next !== undefined && round(next) !== round(runnerPnL) && <span className="pm-whatif"> → {format(next)}</span>}
      </span>
      {ifLosesPnl !== undefined && ifLosesPnl !== 0 && <span className="pm-if-loses">{format(ifLosesPnl)}</span>}
    </div>
  );
}

export function OrderPill({ group, matched, onCancel }: { group: OrderPillGroup; matched: boolean; onCancel?: () => void }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const h = setInterval(() => setNow(Date.now()), 5000);
    return () => clearInterval(h);
  }, []);
  const many = !matched && group.bets.length > 1;
  const label = many ? tr("runner.cancelOrders", "Cancel {{count}} orders", { count: group.bets.length }) : tr("runner.cancelOrder", "Cancel order");
  return (
    <div className={`pm-order-pill pm-order-${group.side}${matched ? " pm-order-matched" : ""}`} data-order-count={group.bets.length} style={{ display: "flex", gap: 6, fontSize: "var(--pm-order-font)" }}>
      <span className="pm-order-mark">{many ? "≡" : "|"}</span>
      <span className="pm-order-amount">{group.amount.toFixed(2)}</span>
      <span className="pm-order-price" style={{ minWidth: "5ch" }}>
        {String(ticks.displayOddsWithType(group.price, "impliedOdds", 0.01) ?? "")}
      </span>
      <span className="pm-order-age">{group.date ? orderAgeText(now - group.date) : ""}</span>
      {matched && group.fee >= 0.0005 && <span title={group.base.toFixed(2)}>({group.fee.toFixed(3)})</span>}
      {!matched && onCancel && (
        <button type="button" title={label} aria-label={label} onClick={onCancel}>
          ×
        </button>
      )}
    </div>
  );
}
