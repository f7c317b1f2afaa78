// The tennis panel of the market window: fair prices after the next game, set and point, and for
// every game score of the current set. Hovering an entry proposes its price to the ladders.
import { useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties } from "react";
import { resolvePriceDisplayType } from "../ladder/ticks";
import { clearWhatIfPrices, setWhatIfPrices } from "../ladder/what-if-prices";
import { UserSettingsContext } from "../shell/user-settings";
import { eventSportsInfo, type VenueEvent } from "./event-teams";
import { relayPriceUrl } from "./live-relay";
import { isRunnerPlayer2 } from "./score-pollers";
import {
  ladderOddsText,
  oddsBandColour,
  oddsChangeText,
  probabilityBand,
  probabilityOddsText,
  scoreLine,
  tennisMatrixResult,
  type GridCell,
  type MatrixResult,
  type TennisScore,
} from "./tennis-matrix";
import { fairOdds, type Player } from "./tennis-model";

// Where hovered prices go: the ladders' what-if price store of this window by default.
export interface WhatIfSink {
  setWhatIfPrices(value: { marketId: string; prices: Record<string, number> }): void;
  clearWhatIfPrices(): void;
}

export const ladderWhatIfSink: WhatIfSink = { setWhatIfPrices, clearWhatIfPrices };

export interface TennisRunner {
  selectionId: string | number;
  runnerName?: string;
  name?: string;
  tickSize?: number;
}

// The fields of a market record the panel reads.
export interface TennisMarket {
  marketId: string;
  conditionId?: string | null;
  eventId?: string | number | null;
  event?: (VenueEvent & { openDate?: unknown; sports?: { league?: string } | null }) | null;
  competition?: { name?: string } | null;
  question?: string | null;
  tournament?: string | null;
  gameStartTime?: unknown;
  slug?: string | null;
  tickSize?: number | null;
  runners: TennisRunner[];
}

const runnerName = (r?: TennisRunner) => r?.runnerName || r?.name || "";

function matrixInput(market: TennisMarket, score: TennisScore | null, priceA: number, priceB: number, spreadCents: number | null) {
  const question = market.question ?? "";
  const colon = question.indexOf(": ");
  const [r1, r2] = market.runners;
  return {
    priceA,
    priceB,
    comp: market.competition?.name || market.event?.name || market.event?.title || "",
    league: market.event?.sports?.league || eventSportsInfo(market.event)?.league || null,
    tournament: colon > 0 ? question.slice(0, colon) : market.tournament ?? null,
    slug: market.slug ?? null,
    eventSlug: market.event?.slug ?? null,
    startTime: market.gameStartTime ?? market.event?.openDate ?? null,
    r1: r1 ? { id: r1.selectionId, name: runnerName(r1) } : null,
    r2: r2 ? { id: r2.selectionId, name: runnerName(r2) } : null,
    score,
    spreadCents,
  };
}

// ---- looks -------------------------------------------------------------------------------------

const SURFACE_TINTS: Record<string, string> = { hard: "#3b82f6", clay: "#ea580c", grass: "#16a34a", carpet: "#a855f7" };
const BAND_FILLS = ["rgba(248,113,113,0.30)", "rgba(248,113,113,0.14)", "rgba(255,255,255,0.06)", "rgba(34,197,94,0.14)", "rgba(34,197,94,0.30)"];

const S: Record<string, CSSProperties> = {
  panel: { width: 240, boxSizing: "border-box", display: "flex", flexDirection: "column", gap: 8, padding: 6, fontSize: 11, color: "var(--qv-t1, #e7e5e4)", background: "var(--qv-s1, #1c1917)", overflowY: "auto", height: "100%" },
  header: { display: "flex", alignItems: "center", gap: 4, flexWrap: "wrap" },
  title: { fontWeight: 600, fontSize: 12, flex: "1 1 auto", whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" },
  tag: { borderRadius: 3, padding: "0 4px", fontSize: 10, lineHeight: "16px", background: "rgba(255,255,255,0.08)" },
  section: { display: "flex", flexDirection: "column", gap: 2 },
  caption: { fontSize: 10, textTransform: "uppercase", letterSpacing: 0.4, opacity: 0.6 },
  row: { display: "grid", gridTemplateColumns: "1fr 44px 44px", gap: 4, padding: "1px 2px", borderRadius: 2, cursor: "default" },
  grid: { display: "grid", gridTemplateColumns: "14px repeat(8, 1fr)", gap: 1 },
  cell: { height: 20, display: "flex", alignItems: "center", justifyContent: "center", fontSize: 9, borderRadius: 2, boxSizing: "border-box" },
  head: { height: 14, display: "flex", alignItems: "center", justifyContent: "center", fontSize: 9, opacity: 0.6 },
  point: { display: "flex", flexDirection: "column", gap: 1, padding: 4, borderRadius: 3, background: "rgba(255,255,255,0.04)" },
};

// ---- the panel ---------------------------------------------------------------------------------

export interface TennisMatrixPanelProps {
  market: TennisMarket;
  score: TennisScore | null;
  priceA: number;
  priceB: number;
  spreadCents?: number | null;
  whatIf?: WhatIfSink;
  // Hides the panel (the market window sets `tennis.matrixEnabled` to false).
  onClose?: () => void;
  // The ladder's price format (`global.priceDisplayType`).
  priceDisplayType?: string;
  className?: string;
  style?: CSSProperties;
}

export function TennisMatrixPanel({
  market,
  score,
  priceA,
  priceB,
  spreadCents = null,
  whatIf = ladderWhatIfSink,
  onClose,
  priceDisplayType = "impliedOdds",
  className,
  style,
}: TennisMatrixPanelProps) {
  const [r1, r2] = market.runners;
  const result: MatrixResult = useMemo(
    () => tennisMatrixResult(matrixInput(market, score, priceA, priceB, spreadCents)),
    // The result depends on the names, start time, runners, score, prices and spread only.
    [priceA, priceB, spreadCents, score, market.marketId, market.question, market.tournament, market.competition?.name, market.event?.name, market.gameStartTime, r1?.selectionId, r2?.selectionId, runnerName(r1), runnerName(r2)],
  );
  const [view, setView] = useState<Player>("X");

  const sinkRef = useRef(whatIf);
  sinkRef.current = whatIf;
  const ids = useRef<[string, string] | null>(null);
  ids.current = r1 && r2 ? [String(r1.selectionId), String(r2.selectionId)] : null;
  const hover = (p1: number | null) => {
    if (p1 === null || !Number.isFinite(p1) || !ids.current) return sinkRef.current.clearWhatIfPrices();
    const [a, b] = ids.current;
    sinkRef.current.setWhatIfPrices({ marketId: market.marketId, prices: { [a]: p1, [b]: 1 - p1 } });
  };
  useEffect(() => () => sinkRef.current.clearWhatIfPrices(), []);

  if (!result.ready) {
    return (
      <div className={className} style={{ ...S.panel, ...style }} data-testid="tennis-matrix" data-state="waiting">
        Waiting for market price…
      </div>
    );
  }

  const { names, grid } = result;
  const now = result.whatIf[0]!.p1;
  const chosen = (p1: number) => (view === "X" ? p1 : 1 - p1);
  const chosenName = view === "X" ? names.p1 : names.p2;
  const serving = result.state.server === view;
  const tick = r1?.tickSize && r1.tickSize > 0 ? r1.tickSize : market.tickSize ?? 0.01;

  let legend: string[];
  if (now >= 0.9995 || now <= 0.0005) legend = ["Match decided"];
  else if (grid.setDecided) legend = ["Set decided"];
  else if (grid.inTiebreak) legend = ["Tiebreak — winner takes the set"];
  else legend = serving ? [`${chosenName} holds`, "Broken"] : [`${chosenName} breaks`, "Held"];
  if (grid.hasPath) legend.push("Path");

  const cellTitle = (c: GridCell) =>
    c.p1 === null ? `${c.i}-${c.j}` : `${c.i}-${c.j} · ${names.p1} ${probabilityOddsText(c.p1)} / ${names.p2} ${probabilityOddsText(1 - c.p1)}`;

  return (
    <div
      className={className}
      style={{ ...S.panel, ...style }}
      data-testid="tennis-matrix"
      data-state="ready"
      onMouseLeave={() => hover(null)}
    >
      <div style={S.header}>
        <span style={S.title} data-testid="tennis-names">
          {names.header}
        </span>
        <span style={S.tag}>{result.tour}</span>
        <span style={{ ...S.tag, color: SURFACE_TINTS[result.surface] }} data-testid="tennis-surface">
          {result.surface.charAt(0).toUpperCase() + result.surface.slice(1)}
        </span>
        <span style={S.tag}>BO{result.bestOfSets}</span>
        <button type="button" className="qv-btn qv-btn--icon qv-btn--xs" title="Hide the tennis matrix" onClick={onClose}>
          ×
        </button>
      </div>

      <div style={S.section}>
        <span style={S.caption}>If</span>
        {result.rows.slice(1).map((row) => {
          const o1 = fairOdds(row.p1.prob);
          const o2 = fairOdds(row.p2.prob);
          return (
            <div
              key={row.id}
              style={S.row}
              data-whatif={row.id}
              onMouseEnter={() => hover(Number.isFinite(row.p1.prob) ? row.p1.prob : 1 - row.p2.prob)}
            >
              <span>{row.label}</span>
              <span style={{ color: oddsBandColour(o1), textAlign: "right" }}>{probabilityOddsText(row.p1.prob)}</span>
              <span style={{ color: oddsBandColour(o2), textAlign: "right" }}>{probabilityOddsText(row.p2.prob)}</span>
            </div>
          );
        })}
      </div>

      <div style={S.section}>
        <div style={{ display: "flex", alignItems: "center", gap: 4 }}>
          <span style={{ ...S.caption, flex: 1 }}>Set grid</span>
          <div className="qv-segmented" style={{ width: 64 }}>
            {(["X", "Y"] as const).map((p) => (
              <button
                key={p}
                type="button"
                className={`qv-btn qv-btn--xs${view === p ? " qv-btn--on" : ""}`}
                aria-pressed={view === p}
                data-view={p}
                onClick={() => setView(p)}
              >
                {p === "X" ? "P1" : "P2"}
              </button>
            ))}
          </div>
        </div>
        <div style={{ display: "flex", gap: 6, fontSize: 9, opacity: 0.8, flexWrap: "wrap" }} data-testid="tennis-legend">
          {["Now", ...legend].map((t) => (
            <span key={t}>{t}</span>
          ))}
        </div>
        <div style={S.grid} onMouseLeave={() => hover(null)}>
          <span />
          {Array.from({ length: 8 }, (_, j) => (
            <span key={j} style={S.head}>
              {j}
            </span>
          ))}
          {grid.cells.map((row, i) => [
            <span key={`h${i}`} style={S.head}>
              {i}
            </span>,
            ...row.map((c) => {
              const p = c.p1 === null ? null : chosen(c.p1);
              const ring = c.current
                ? "2px solid var(--qv-acc, #16a34a)"
                : c.nextWin || c.nextLose
                  ? "1px solid rgba(255,255,255,0.5)"
                  : c.onTrail
                    ? "1px dashed rgba(255,255,255,0.35)"
                    : "1px solid transparent";
              return (
                <span
                  key={`${i}-${c.j}`}
                  data-cell={`${c.i}-${c.j}`}
                  data-kind={c.kind}
                  title={c.kind === "empty" ? undefined : cellTitle(c)}
                  style={{ ...S.cell, border: ring, background: p === null ? "transparent" : BAND_FILLS[probabilityBand(p)] }}
                  onMouseEnter={() => hover(c.past ? null : c.p1)}
                >
                  {c.kind === "empty" ? "" : c.past ? "·" : probabilityOddsText(p)}
                </span>
              );
            }),
          ])}
        </div>
      </div>

      {score ? (
        <div style={S.section}>
          <span style={S.caption}>Score</span>
          <span data-testid="tennis-score">{scoreLine(score)}</span>
        </div>
      ) : null}

      {result.point ? (
        <div style={S.section} data-testid="tennis-next-point">
          <span style={S.caption}>Next point</span>
          <span>
            {result.state.inTiebreak ? "TB " : ""}
            {result.state.server === "X" ? "• " : ""}
            {result.point.score.replace(/^TB /, "")}
            {result.state.server === "Y" ? " •" : ""} · {result.state.server === "X" ? names.p1 : names.p2} serving
          </span>
          {(["win", "lose"] as const).map((how) => {
            // The chosen player winning the point is X's win for P1 and X's loss for P2.
            const outcome = (how === "win") === (view === "X") ? result.point!.win : result.point!.lose;
            const before = chosen(now);
            const after = chosen(outcome.p1);
            return (
              <div key={how} style={S.point} data-point={how} onMouseEnter={() => hover(outcome.p1)}>
                <span>
                  {chosenName} {how === "win" ? "wins" : "loses"} the point{" "}
                  <b style={{ fontWeight: outcome.call.gameEnd ? 700 : 400 }}>{outcome.call.text}</b>
                </span>
                <span>
                  {ladderOddsText(before, { tickSize: tick, displayType: priceDisplayType })} →{" "}
                  {ladderOddsText(after, { tickSize: tick, displayType: priceDisplayType })}{" "}
                  <span style={{ color: fairOdds(after) < fairOdds(before) ? "#22c55e" : fairOdds(after) > fairOdds(before) ? "#f87171" : undefined }}>
                    {oddsChangeText(fairOdds(before), fairOdds(after))}
                  </span>
                </span>
              </div>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}

// ---- prices from the market's stream -----------------------------------------------------------

// The runner fields of an active-markets entry the panel reads.
export interface StreamRunner {
  best?: { back?: number; lay?: number } | null;
  bestBackBid?: number;
  bestLayBid?: number;
  lastPriceTraded?: number;
}

export interface ActiveMarketsStore {
  subscribe(callback: () => void, key?: string): () => void;
  getSnapshot(): Record<string, { runnerBySelectionId?: Record<string, StreamRunner>; runners?: unknown } | undefined>;
}

// A market entry's runner by selection id: from its index when it has one, else from its list.
function streamRunner(entry: ReturnType<ActiveMarketsStore["getSnapshot"]>[string], id: string | undefined): StreamRunner | undefined {
  if (!entry || !id) return undefined;
  const indexed = entry.runnerBySelectionId?.[id];
  if (indexed) return indexed;
  const list = Array.isArray(entry.runners) ? (entry.runners as Array<StreamRunner & { selectionId?: unknown; id?: unknown }>) : [];
  return list.find((r) => String(r?.selectionId ?? r?.id) === id);
}

const positive = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);
const to005 = (v: number) => Math.round(v / 0.005) * 0.005;

// The runner's price for the model: the middle of best back and lay, else either, else the last
// traded price, rounded to 0.005; and the first runner's spread in cents rounded to 0.5.
export function streamPrice(runner: StreamRunner | undefined): { price: number; back: number; lay: number } {
  const back = positive(runner?.best?.back ?? runner?.bestBackBid);
  const lay = positive(runner?.best?.lay ?? runner?.bestLayBid);
  const raw = back && lay ? (back + lay) / 2 : back || lay || positive(runner?.lastPriceTraded);
  return { price: to005(raw), back, lay };
}

export function spreadCentsOf(runner: StreamRunner | undefined): number | null {
  const { back, lay } = streamPrice(runner);
  return back && lay ? Math.round(Math.abs(lay - back) * 200) / 2 : null;
}

function useStreamPrices(store: ActiveMarketsStore | null | undefined, marketId: string, a?: string, b?: string) {
  const last = useRef<{ priceA: number; priceB: number; spreadCents: number | null } | null>(null);
  const read = () => {
    const entry = store?.getSnapshot()[marketId];
    const ra = streamRunner(entry, a);
    const rb = streamRunner(entry, b);
    const next = { priceA: streamPrice(ra).price, priceB: streamPrice(rb).price, spreadCents: spreadCentsOf(ra) };
    const prev = last.current;
    if (prev && prev.priceA === next.priceA && prev.priceB === next.priceB && prev.spreadCents === next.spreadCents) return prev;
    return (last.current = next);
  };
  const subscribe = (cb: () => void) => {
    if (!store) return () => undefined;
    const offs = [a, b].filter(Boolean).map((id) => store.subscribe(cb, `${marketId}::${id}`));
    return () => offs.forEach((off) => off());
  };
  const stableSubscribe = useMemo(() => subscribe, [store, marketId, a, b]);
  return useSyncExternalStore(stableSubscribe, read);
}

export interface TennisMatrixContainerProps extends Omit<TennisMatrixPanelProps, "priceA" | "priceB" | "spreadCents"> {
  store?: ActiveMarketsStore | null;
}

// The panel as the market window places it: prices from the window's active-markets store, with
// the relay's price for the match filling in while the stream has none. Inside the settings
// provider it writes prices in the user's format and its close button turns the panel off.
export function TennisMatrixContainer({ store, market, onClose, priceDisplayType, ...rest }: TennisMatrixContainerProps) {
  const userSettings = useContext(UserSettingsContext);
  const close = onClose ?? (userSettings ? () => userSettings.updateSettings("tennis.matrixEnabled", false) : undefined);
  const format = priceDisplayType ?? (userSettings ? resolvePriceDisplayType(userSettings.settings) : undefined);
  const [r1, r2] = market.runners;
  const a = r1 ? String(r1.selectionId) : undefined;
  const b = r2 ? String(r2.selectionId) : undefined;
  const stream = useStreamPrices(store, market.marketId, a, b);
  const [relay, setRelay] = useState<{ priceA: number; priceB: number; spreadCents: number | null } | null>(null);
  const needRelay = !(stream.priceA > 0 && stream.priceB > 0);
  const conditionId = market.conditionId ?? null;
  const eventId = market.event?.id ?? market.eventId ?? null;
  const r1Name = runnerName(r1);
  const asked = useRef<string | null>(null);
  useEffect(() => {
    const key = `${conditionId}|${eventId}`;
    if (!needRelay || asked.current === key) return;
    asked.current = key;
    let live = true;
    void relayPriceUrl({ conditionId, eventId }).then((reply) => {
      if (!live || !reply || reply.found === false) return;
      const pa = positive(reply.priceA);
      const pb = positive(reply.priceB);
      if (!pa && !pb) return;
      const swap = isRunnerPlayer2({ r1Name, p1Name: reply.p1, p2Name: reply.p2 });
      const spread = typeof reply.spreadCents === "number" && Number.isFinite(reply.spreadCents) ? reply.spreadCents : null;
      setRelay({ priceA: swap ? pb : pa, priceB: swap ? pa : pb, spreadCents: spread });
    });
    return () => {
      live = false;
    };
  }, [needRelay, conditionId, eventId, r1Name]);
  const priceA = stream.priceA > 0 ? stream.priceA : relay?.priceA ?? 0;
  const priceB = stream.priceB > 0 ? stream.priceB : relay?.priceB ?? 0;
  const spreadCents = stream.priceA > 0 || stream.priceB > 0 ? stream.spreadCents : relay?.spreadCents ?? null;
  return (
    <TennisMatrixPanel
      market={market}
      priceA={priceA}
      priceB={priceB}
      spreadCents={spreadCents}
      onClose={close}
      priceDisplayType={format}
      {...rest}
    />
  );
}
