// The live lines of the market window's information strip: the football score of the event from
// its polled score, and the tennis scoreboard from the relay's score or the window's live-score
// records.
import { useContext } from "react";
import { EventHeader } from "../ladder/event-header";
import { scoreboardOf } from "../ladder/scoreboard";
import { LivescoresContext, useFootballLiveScore, type ScoredMarket } from "./live-scores";
import { STRIP_FOOTBALL_PX, STRIP_STORE_RECORD_PX, STRIP_TEAM_NAMES_PX, stripFootballLine } from "./market-window-model";
import { tennisScoreToLiveData } from "./score-pollers";
import type { TennisScore } from "./tennis-matrix";

type Dict = Record<string, unknown>;
const dict = (v: unknown): Dict => (v && typeof v === "object" ? (v as Dict) : {});

const LEAD = "#facc15";

function Crest({ src }: { src: string | null | undefined }) {
  return src ? <img src={src} alt="" width={14} height={14} style={{ flex: "0 0 auto", objectFit: "contain" }} /> : null;
}

// The football score of the strip; nothing without a fixture (two sides of the event).
export function StripFootballScore({ record, width, enabled }: { record: Dict | undefined; width: number; enabled: boolean }) {
  const { fixture, score, crests } = useFootballLiveScore({ market: record as ScoredMarket | undefined, enabled });
  if (!enabled || !fixture || width < STRIP_FOOTBALL_PX) return null;
  const line = stripFootballLine(score);
  const names = width >= STRIP_TEAM_NAMES_PX;
  return (
    <span data-testid="strip-football" style={{ display: "inline-flex", alignItems: "center", gap: 4, whiteSpace: "nowrap" }}>
      <Crest src={crests.home} />
      {names ? <span data-testid="strip-football-home">{fixture.home}</span> : null}
      <b data-testid="strip-football-score">
        {line.leader ? (
          <>
            <span style={line.leader === "home" ? { color: LEAD } : undefined}>{line.score.split("–")[0]}</span>–
            <span style={line.leader === "away" ? { color: LEAD } : undefined}>{line.score.split("–")[1]}</span>
          </>
        ) : (
          line.score
        )}
      </b>
      {names ? <span data-testid="strip-football-away">{fixture.away}</span> : null}
      <Crest src={crests.away} />
      {line.clock ? (
        <span data-testid="strip-football-clock" className={line.live ? "animate-pulse" : undefined} data-live={line.live ? "" : undefined} style={{ color: "#FFB80C" }}>
          {line.clock}
        </span>
      ) : null}
    </span>
  );
}

// The tennis scoreboard of the strip: the relay's score of a tracked market, else (wide enough and
// with live scores on) the window's live-score record of the event.
export function StripTennisLine({ record, width, tracked, score, showLiveScores }: { record: Dict | undefined; width: number; tracked: boolean; score: TennisScore | null; showLiveScores: boolean }) {
  const records = useContext(LivescoresContext)?.liveScoresData;
  const event = dict(record?.event);
  const runners = (record?.runners as Dict[] | undefined) ?? null;
  const eventId = record?.eventId ?? event.id;
  let live: Dict | null = null;
  if (tracked && score) live = tennisScoreToLiveData(score) as Dict;
  else if (showLiveScores && width >= STRIP_STORE_RECORD_PX && eventId !== undefined && eventId !== null && records) live = dict(records[String(eventId)]);
  if (!live || !scoreboardOf({ event: { ...event, name: event.name ?? record?.eventName }, live, runners })) return null;
  return (
    <span data-testid="strip-tennis" style={{ display: "inline-flex", minWidth: 0 }}>
      <EventHeader event={{ ...event, name: event.name ?? record?.eventName }} live={live} runners={runners} slim />
    </span>
  );
}
