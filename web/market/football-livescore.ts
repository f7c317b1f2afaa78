// Football texts of the window's live-score records: the score and clock of a record, one line per
// match incident, and the match timeline. Pure: the panels and headers read the records from the
// live-scores store, which holds them as the live-scores service sends them.
//
// The record, as far as these texts read it:
//   { status: "IN_PLAY" | "COMPLETE" | …, inPlayMatchStatus?: "FirstHalfEnd" | "SecondHalfKickOff" | "Finished" | …,
//     elapsedRegularTime?: number, elapsedAddedTime?: number,
//     score: { home: { name?, score, numberOfRedCards? }, away: { … } }, incidents?: FootballIncident[] }
// A score is a whole number or its text.

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);

export interface FootballIncident {
  incidentType?: string;
  incidentClass?: string;
  time?: number;
  addedTime?: number;
  // A name, or a record with its name.
  player?: string | { name?: string } | null;
  assist1?: string | { name?: string } | null;
  playerIn?: string | { name?: string } | null;
  playerOut?: string | { name?: string } | null;
  reason?: string;
  // "HT" or "FT" for a period; the added minutes for injury time.
  text?: string;
  length?: number;
  isHome?: boolean;
}

export interface FootballRecordScore {
  home: number;
  away: number;
  clock: string;
}

const goalsOf = (side: unknown): number | null => {
  const raw = isRec(side) ? side.score : undefined;
  const n = typeof raw === "number" ? raw : typeof raw === "string" && /^\s*\d+\s*$/.test(raw) ? Number(raw) : NaN;
  return Number.isInteger(n) && n >= 0 ? n : null;
};
const minutesOf = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? Math.trunc(v) : null);

// The match clock: "FT" once complete; in play the regular minutes with the added ones as an extra
// ("45+2'"), but not once a period has ended; "HT" at the end of the first half.
export function footballRecordClock(record: Rec): string {
  const status = String(record.status ?? "").toUpperCase();
  if (status === "COMPLETE") return "FT";
  if (status !== "IN_PLAY") return "";
  const inPlay = String(record.inPlayMatchStatus ?? "");
  if (inPlay === "FirstHalfEnd") return "HT";
  const regular = minutesOf(record.elapsedRegularTime);
  if (regular === null) return "";
  const added = minutesOf(record.elapsedAddedTime);
  const periodOver = inPlay.endsWith("End") || inPlay === "Finished";
  return added && !periodOver ? `${regular}+${added}'` : `${regular}'`;
}

// The goals and clock of a record; null when it holds no readable football score.
export function parseFootballScore(record: unknown): FootballRecordScore | null {
  if (!isRec(record) || !isRec(record.score)) return null;
  const home = goalsOf(record.score.home);
  const away = goalsOf(record.score.away);
  if (home === null || away === null) return null;
  return { home, away, clock: footballRecordClock(record) };
}

const nameOf = (v: unknown): string => {
  const raw = isRec(v) ? v.name : v;
  return typeof raw === "string" ? raw.trim() : "";
};

const decamel = (v: string) => {
  const words = v.replace(/([a-z])([A-Z])/g, "$1 $2").toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
};

const withParts = (head: string, ...parts: string[]) => [head, ...parts.filter(Boolean)].join(", ");

// One line for an incident, starting with its minute ("45+2\""); null for a kind it does not tell.
export function describeIncident(incident: unknown): string | null {
  if (!isRec(incident)) return null;
  const i = incident as FootballIncident;
  const type = String(i.incidentType ?? "");
  const cls = String(i.incidentClass ?? "");
  const time = minutesOf(i.time);
  const added = minutesOf(i.addedTime);
  const minute = `${time ?? ""}${added ? `+${added}` : ""}"`;
  const player = nameOf(i.player);
  let text: string | null = null;
  switch (type) {
    case "card": {
      const kind = cls === "yellow" ? "Yellow card" : cls === "red" || cls === "yellowRed" ? "Red card" : null;
      if (kind) text = withParts(player ? `${kind}: ${player}` : kind, i.reason ? `Reason: ${String(i.reason)}` : "");
      break;
    }
    case "goal": {
      const lead = cls === "ownGoal" ? "Own Goal! " : cls === "penalty" ? "Penalty! " : "GOAL! ";
      const assist = nameOf(i.assist1);
      text = withParts(`${lead}${player}`.trim(), assist ? `Assist: ${assist}` : "");
      break;
    }
    case "inGamePenalty":
      if (cls === "missed") text = `Missed Penalty! ${player}`.trim();
      break;
    case "varDecision":
      text = withParts(cls ? `VAR: ${decamel(cls)}` : "VAR", player);
      break;
    case "period": {
      const label = String(i.text ?? "").toUpperCase();
      text = label === "FT" ? "Full Time" : label === "HT" ? "Half Time" : null;
      break;
    }
    case "injuryTime": {
      const length = minutesOf(i.length);
      text = length ? `Injury time +${length}` : "Injury time";
      break;
    }
    case "substitution": {
      const on = nameOf(i.playerIn);
      const off = nameOf(i.playerOut);
      text = `Substitution: ${[on && `🟢 ${on}`, off && `❌ ${off}`].filter(Boolean).join(" ")}`.trim();
      break;
    }
  }
  return text === null ? null : `${minute} ${text}`;
}

export interface FootballLiveLine extends FootballRecordScore {
  // The latest incidents first.
  incidents: string[];
}

export const LIVE_LINE_INCIDENTS = 3;

// What the panel's live-score line shows of a record: its score and clock, and its latest incidents.
export function footballLiveLine(record: unknown, incidents = LIVE_LINE_INCIDENTS): FootballLiveLine | null {
  const score = parseFootballScore(record);
  if (!score) return null;
  const list = isRec(record) && Array.isArray(record.incidents) ? record.incidents : [];
  // By match minute, the latest first; within a minute the one listed last first.
  const at = (v: unknown) => (isRec(v) ? (minutesOf(v.time) ?? -1) * 1_000 + (minutesOf(v.addedTime) ?? 0) : -1);
  const order = list.map((v, k) => ({ v, k, at: at(v) })).sort((a, b) => b.at - a.at || b.k - a.k);
  const texts: string[] = [];
  for (const { v } of order) {
    if (texts.length >= incidents) break;
    const t = describeIncident(v);
    if (t) texts.push(t);
  }
  return { ...score, incidents: texts };
}

// ---- the match timeline of the market page's header -----------------------------------------

// The timeline spans 92 minutes: incidents sit at their minute / 92 of its width.
export const TIMELINE_MINUTES = 92;
export const TIMELINE_MARKS: ReadonlyArray<{ label: string; at: number }> = [0, 45, 90].map((m) => ({ label: `${m}'`, at: m / TIMELINE_MINUTES }));

export interface TimelineIncident {
  at: number;
  text: string;
  kind: string;
  // The side it belongs to, when the record says.
  home: boolean | null;
}

export function incidentTimeline(record: unknown): TimelineIncident[] {
  const list = isRec(record) && Array.isArray(record.incidents) ? record.incidents : [];
  const out: TimelineIncident[] = [];
  for (const v of list) {
    const text = describeIncident(v);
    const time = isRec(v) ? minutesOf(v.time) : null;
    if (!text || time === null || !isRec(v)) continue;
    out.push({ at: Math.min(1, time / TIMELINE_MINUTES), text, kind: String(v.incidentType), home: typeof v.isHome === "boolean" ? v.isHome : null });
  }
  return out;
}

const isRed = (v: unknown) => isRec(v) && v.incidentType === "card" && (v.incidentClass === "red" || v.incidentClass === "yellowRed");

// Red cards per side: the record's own counts, else its red-card incidents of each side.
export function redCards(record: unknown): { home: number; away: number } {
  const score = isRec(record) && isRec(record.score) ? record.score : {};
  const list = isRec(record) && Array.isArray(record.incidents) ? record.incidents.filter(isRed) : [];
  const side = (key: "home" | "away") => {
    const own = isRec(score[key]) ? (score[key] as Rec).numberOfRedCards : undefined;
    if (typeof own === "number" && Number.isInteger(own) && own >= 0) return own;
    return list.filter((v) => (v as Rec).isHome === (key === "home")).length;
  };
  return { home: side("home"), away: side("away") };
}
