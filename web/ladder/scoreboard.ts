// The tennis scoreboard of an event header, read from a live-score record: the two players in the
// order the score names them, their set scores with the marks each set gets, the points of the
// game and who serves. Pure.

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => !!v && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown) => (v === undefined || v === null ? "" : String(v));

export type SetMark = "leader" | "winner" | "tie" | null;

export interface Scoreboard {
  names: [string, string];
  // per set: the two scores and the mark of each side
  sets: { scores: [string, string]; marks: [SetMark, SetMark] }[];
  points: [string, string];
  server: 1 | 2 | null;
}

const setList = (v: unknown) =>
  text(v)
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s !== "");

export function scoreboardOf({ event, live, runners }: { event?: Rec | null; live?: Rec | null; runners?: readonly Rec[] | null }): Scoreboard | null {
  const values = isRec(live?.dataSource) && isRec((live!.dataSource as Rec).values) ? ((live!.dataSource as Rec).values as Rec) : null;
  if (!values) return null;
  const title = text(event?.name ?? event?.title);
  const halves = title.split(" v ");
  let names: [string, string] = halves.length === 2 ? [halves[0]!.trim(), halves[1]!.trim()] : [title, ""];
  const ids = [text(values.player1), text(values.player2)];
  const list = (runners ?? []).filter(isRec);
  const byId = (id: string) => (id ? list.find((r) => text(r.selectionId ?? r.id) === id || text(r.id) === id) : undefined);
  const [r1, r2] = ids.map(byId);
  if (r1 && r2) names = [text(r1.runnerName ?? r1.name), text(r2.runnerName ?? r2.name)];
  const a = setList(values.player1SetScores);
  const b = setList(values.player2SetScores);
  const count = Math.max(a.length, b.length);
  const sets = Array.from({ length: count }, (_, i) => {
    const x = a[i] ?? "";
    const y = b[i] ?? "";
    const nx = Number(x);
    const ny = Number(y);
    let marks: [SetMark, SetMark] = [null, null];
    if (x !== "" && y !== "" && Number.isFinite(nx) && Number.isFinite(ny)) {
      const current = i === count - 1;
      if (nx === ny) marks = current ? ["tie", "tie"] : [null, null];
      else {
        const mark: SetMark = current ? "leader" : "winner";
        marks = nx > ny ? [mark, null] : [null, mark];
      }
    }
    return { scores: [x, y] as [string, string], marks };
  });
  const serving = text(values.serving ?? values.server ?? values.firstToServe);
  return { names, sets, points: [text(values.player1PointsWon), text(values.player2PointsWon)], server: serving === "1" ? 1 : serving === "2" ? 2 : null };
}

// A player's name as a tennis header shortens it: "Jannik Sinner" becomes "J. Sinner". Pairs
// ("/" or ","), single words and names starting with an initial or a non-letter stay as they are.
export function shortPlayerName(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length < 2 || /[/,]/.test(name) || words[0]!.endsWith(".") || !/^\p{L}/u.test(words[0]!)) return name;
  return `${words[0]!.charAt(0)}. ${words.slice(1).join(" ")}`;
}
