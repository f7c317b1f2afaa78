// The event header of a market window with its small tennis scoreboard: set scores with the
// current set's leader in yellow and earlier sets' winners in green, the game's points and a dot by
// the server. Slim (stacked and small), inline (one wide row with the logo) or the default block.
import type { ReactNode } from "react";
import { scoreboardOf, shortPlayerName, type SetMark } from "./scoreboard";

type Dict = Record<string, unknown>;
const LEADER = "#facc15";
const WINNER = "#22c55e";
export const PRODUCT_LOGO = "/icon.svg";

export interface EventHeaderProps {
  event?: Dict | null;
  live?: Dict | null;
  logo?: boolean;
  runners?: Dict[] | null;
  competition?: string | null;
  isInline?: boolean;
  slim?: boolean;
}

const markStyle = (mark: SetMark) =>
  mark === "leader" || mark === "tie" ? { color: LEADER, fontWeight: 700 } : mark === "winner" ? { color: WINNER, fontWeight: 700 } : undefined;

function ServerDot({ on }: { on: boolean }) {
  return <span className="pm-server-dot" data-on={on ? "" : undefined} style={{ display: "inline-block", width: 6, height: 6, borderRadius: 3, background: on ? LEADER : "transparent", flex: "0 0 auto" }} />;
}

export function EventHeader({ event, live, logo, runners, competition, isInline, slim }: EventHeaderProps) {
  const board = scoreboardOf({ event, live, runners });
  const title = String(event?.name ?? event?.title ?? "");
  const logoImage = logo ? <img className="pm-event-logo" src={PRODUCT_LOGO} alt="" width={isInline ? 28 : 20} height={isInline ? 28 : 20} /> : null;
  if (!board) {
    return (
      <div className="pm-event-header" data-layout={slim ? "slim" : isInline ? "inline" : "block"} style={{ display: "flex", alignItems: "center", gap: 6 }}>
        {logoImage}
        <span className="pm-event-title" style={{ fontWeight: 600 }}>
          {title}
        </span>
        {competition && <span className="pm-event-competition" style={{ opacity: 0.7 }}>{competition}</span>}
      </div>
    );
  }
  const player = (i: 0 | 1): ReactNode[] => [
    <ServerDot key="dot" on={board.server === i + 1} />,
    <span key="name" className="pm-score-name" style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
      {slim ? shortPlayerName(board.names[i]) : board.names[i]}
    </span>,
    ...board.sets.map((s, k) => (
      <span key={`s${k}`} className="pm-score-set" data-mark={s.marks[i] ?? undefined} style={{ ...markStyle(s.marks[i]), textAlign: "center" }}>
        {s.scores[i]}
      </span>
    )),
    <span key="pts" className="pm-score-points" style={{ textAlign: "center", opacity: 0.85 }}>
      {board.points[i]}
    </span>,
  ];
  if (isInline && !slim) {
    return (
      <div className="pm-event-header" data-layout="inline" style={{ display: "grid", gridTemplateColumns: "repeat(12, minmax(0, 1fr))", alignItems: "center", gap: 4, fontSize: 18 }}>
        <span style={{ gridColumn: "span 1" }}>{logoImage}</span>
        {[0, 1].map((i) => (
          <div key={i} className="pm-score-line" style={{ gridColumn: "span 5", display: "flex", alignItems: "center", gap: 6 }}>
            {player(i as 0 | 1)}
          </div>
        ))}
        <span className="pm-event-competition" style={{ gridColumn: "span 1", fontSize: 11, opacity: 0.7 }}>
          {competition}
        </span>
      </div>
    );
  }
  const cols = `10px minmax(0, 1fr) ${board.sets.map(() => "1.6em").join(" ")} 2.2em`;
  return (
    <div className="pm-event-header" data-layout={slim ? "slim" : "block"} style={{ display: "flex", alignItems: "center", gap: 6, fontSize: slim ? 11 : 13 }}>
      {logoImage}
      <div style={{ flex: "1 1 auto", minWidth: 0 }}>
        {!slim && competition && <div className="pm-event-competition" style={{ fontSize: 11, opacity: 0.7 }}>{competition}</div>}
        {[0, 1].map((i) => (
          <div key={i} className="pm-score-line" style={{ display: "grid", gridTemplateColumns: cols, alignItems: "center", gap: 4 }}>
            {player(i as 0 | 1)}
          </div>
        ))}
      </div>
    </div>
  );
}
