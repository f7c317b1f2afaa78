// A football live-score record as a header strip: the score with each side's red cards, the clock,
// and the match timeline with its incidents, marked at 0', 45' and 90'.
import { useContext } from "react";
import { footballLiveLine, incidentTimeline, redCards, TIMELINE_MARKS } from "./football-livescore";
import { LivescoresContext } from "./live-scores";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
const nameOf = (record: unknown, side: "home" | "away") => {
  const s = isRec(record) && isRec(record.score) ? record.score[side] : null;
  return isRec(s) && typeof s.name === "string" ? s.name : "";
};

const KIND_COLOURS: Record<string, string> = { goal: "#22c55e", card: "#facc15", substitution: "#60a5fa", varDecision: "#c084fc" };

function Reds({ n, side }: { n: number; side: string }) {
  if (!n) return null;
  return (
    <span data-red-cards={side} title={`${n}`} style={{ display: "inline-flex", gap: 1, margin: "0 3px" }}>
      {Array.from({ length: n }, (_, i) => (
        <span key={i} style={{ width: 6, height: 9, background: "#dc2626", borderRadius: 1 }} />
      ))}
    </span>
  );
}

// Draws nothing for a record without a readable football score.
export function FootballRecordHeader({ record }: { record: unknown }) {
  const line = footballLiveLine(record, 0);
  if (!line) return null;
  const reds = redCards(record);
  const incidents = incidentTimeline(record);
  return (
    <div data-testid="football-record-header" className="flex flex-col gap-1 text-xs" style={{ minWidth: 160 }}>
      <div className="flex items-center justify-center gap-1">
        <span className="truncate">{nameOf(record, "home")}</span>
        <Reds n={reds.home} side="home" />
        <b data-testid="football-record-score">
          {line.home} - {line.away}
        </b>
        <Reds n={reds.away} side="away" />
        <span className="truncate">{nameOf(record, "away")}</span>
        {line.clock ? <span style={{ color: "#FFB80C" }}>{line.clock}</span> : null}
      </div>
      <div data-testid="football-timeline" style={{ position: "relative", height: 14, margin: "0 8px", borderTop: "1px solid #3f3f46" }}>
        {TIMELINE_MARKS.map((m) => (
          <span key={m.label} data-mark={m.label} style={{ position: "absolute", left: `${m.at * 100}%`, top: 1, transform: "translateX(-50%)", fontSize: 8, color: "#71717a" }}>
            {m.label}
          </span>
        ))}
        {incidents.map((i, k) => (
          <span
            key={k}
            data-incident={i.kind}
            title={i.text}
            style={{ position: "absolute", left: `${i.at * 100}%`, top: i.home === false ? 4 : -4, width: 6, height: 6, marginLeft: -3, borderRadius: 3, background: KIND_COLOURS[i.kind] ?? "#a1a1aa" }}
          />
        ))}
      </div>
    </div>
  );
}

// The store's record of an event as the header strip; nothing without one.
export function FootballStoreHeader({ eventId }: { eventId: string | null | undefined }) {
  const data = useContext(LivescoresContext)?.liveScoresData;
  const record = eventId && data ? data[String(eventId)] : undefined;
  return record === undefined ? null : <FootballRecordHeader record={record} />;
}
