// The event's markets menu of the market window's strip: the event's markets read from the venue,
// grouped by kind, the current one marked; choosing one hands it to the main window to open.
import { useContext, useEffect, useRef, useState } from "react";
import { toast } from "react-toastify";
import { idText } from "../live/values";
import { eventIdOf } from "../live/market-service";
import { MONEYLINE_GROUP } from "../navigator/market-groups";
import { matchMarketLines } from "../ladder/match-market-lines";
import type { LineGroup } from "../ladder/market-lines";
import { ServicesContext } from "../ladder/services-hub";
import { emit, getWindow } from "../platform/shell";

type Dict = Record<string, unknown>;

const idOf = (m: Dict | undefined) => idText(m?.marketId ?? m?.id) ?? "";
export const OPEN_FAILED = "Couldn't open this market — try again";

// The groups shown open at first: the current market's and the moneyline.
export function initiallyOpenGroups(groups: readonly LineGroup[], currentId: string): Set<string> {
  const open = new Set<string>([MONEYLINE_GROUP]);
  for (const g of groups) if (g.rows.some((r) => idOf(r.market) === currentId)) open.add(g.group);
  return open;
}

// Hands a market of the event to the main window, which opens it, and brings that window forward.
export async function openFromUndock(market: Dict): Promise<void> {
  const main = await getWindow("main").catch(() => null);
  await main?.setFocus().catch(() => {});
  await emit("open-market-from-undock", { market });
}

export function EventMarketsMenu({ record, name, language }: { record: Dict | undefined; name: string; language?: string }) {
  const services = useContext(ServicesContext) as { marketService?: { getSingleEventInfo?: (args: Dict) => Promise<unknown> } | null } | null;
  const [open, setOpen] = useState(false);
  const [groups, setGroups] = useState<LineGroup[] | null>(null);
  const [shown, setShown] = useState<Set<string>>(new Set());
  const box = useRef<HTMLSpanElement>(null);
  const currentId = idOf(record);
  const eventId = eventIdOf(record);

  useEffect(() => {
    if (!open) return;
    const read = services?.marketService?.getSingleEventInfo;
    if (!read || !eventId) return setGroups([]);
    let gone = false;
    const event = (record?.event ?? {}) as Dict;
    const sources = Array.isArray(record?.sourceEventIds) ? record!.sourceEventIds : Array.isArray(event.sourceEventIds) ? event.sourceEventIds : [eventId];
    read({ eventId, eventIds: sources, language })
      .then((answer) => {
        if (gone) return;
        const lines = matchMarketLines(Array.isArray(answer) ? answer : []);
        setGroups(lines);
        setShown(initiallyOpenGroups(lines, currentId));
      })
      .catch((e) => {
        console.error("Error fetching markets:", e);
        if (!gone) setGroups([]);
      });
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, eventId]);

  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const esc = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    window.addEventListener("mousedown", away);
    window.addEventListener("keydown", esc);
    return () => {
      window.removeEventListener("mousedown", away);
      window.removeEventListener("keydown", esc);
    };
  }, [open]);

  const choose = (market: Dict) => {
    setOpen(false);
    if (idOf(market) === currentId) return;
    openFromUndock(market).catch((e) => {
      console.error("Error opening market:", e);
      toast.error(OPEN_FAILED);
    });
  };

  return (
    <span ref={box} style={{ position: "relative", minWidth: 0, display: "inline-flex" }}>
      <button
        type="button"
        data-testid="event-markets"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        style={{ all: "unset", cursor: "pointer", fontWeight: 600, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}
      >
        {name} ▾
      </button>
      {open ? (
        <div data-testid="event-markets-menu" role="menu" style={{ position: "absolute", top: "100%", left: 0, zIndex: 40, minWidth: 220, maxHeight: 360, overflowY: "auto", padding: 4, borderRadius: 4, background: "var(--qv-s1, #1c1917)", color: "var(--qv-t1, #e7e5e4)", boxShadow: "0 4px 14px rgba(0,0,0,0.5)" }}>
          {groups === null ? <div style={{ padding: 4, opacity: 0.7 }}>Loading…</div> : null}
          {groups?.length === 0 ? <div style={{ padding: 4, opacity: 0.7 }}>No other markets</div> : null}
          {groups?.map((g) => {
            const expanded = shown.has(g.group);
            return (
              <div key={g.group} data-group={g.group}>
                <button
                  type="button"
                  data-testid="event-markets-group"
                  aria-expanded={expanded}
                  onClick={() => setShown((s) => (s.has(g.group) ? new Set([...s].filter((x) => x !== g.group)) : new Set([...s, g.group])))}
                  style={{ all: "unset", cursor: "pointer", display: "block", width: "100%", padding: "3px 4px", fontSize: 10, textTransform: "uppercase", opacity: 0.7 }}
                >
                  {expanded ? "▾" : "▸"} {g.group}
                </button>
                {expanded
                  ? g.rows.map((r) => {
                      const current = idOf(r.market) === currentId;
                      return (
                        <button
                          key={idOf(r.market) || r.label}
                          type="button"
                          role="menuitem"
                          data-testid="event-market"
                          data-current={current ? "1" : undefined}
                          onClick={() => choose(r.market)}
                          style={{ all: "unset", cursor: "pointer", display: "block", width: "100%", boxSizing: "border-box", padding: "3px 12px", fontWeight: current ? 700 : 400, background: current ? "rgba(255,255,255,0.08)" : undefined }}
                        >
                          {current ? "● " : ""}
                          {r.label}
                        </button>
                      );
                    })
                  : null}
              </div>
            );
          })}
        </div>
      ) : null}
    </span>
  );
}
