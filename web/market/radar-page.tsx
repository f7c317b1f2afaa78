// The match-statistics page: a title bar, the sport's always-visible widgets, its tabs, and each
// widget in a sandboxed frame of its own that may only tell the page its height.
import { useEffect, useRef, useState, type TouchEvent } from "react";
import {
  frameHeightOf,
  FRAME_MIN_HEIGHT,
  radarLayout,
  readRadarPageParams,
  statsWindowHeight,
  statsWindowPlace,
  widgetFrameUrl,
  widgetOf,
  type FrameContext,
  type LogicalRect,
  type WidgetConfig,
} from "./radar";

// The frame of one widget. Its height follows the frame's own reports: a message counts only
// when it comes from this frame's window and carries the widget host's tag.
export function WidgetFrame({ config, ctx }: { config: WidgetConfig; ctx: FrameContext }) {
  const ref = useRef<HTMLIFrameElement>(null);
  const src = widgetFrameUrl(config, ctx);
  const [height, setHeight] = useState(FRAME_MIN_HEIGHT);
  useEffect(() => {
    setHeight(FRAME_MIN_HEIGHT);
    const onMessage = (e: MessageEvent) => {
      const frame = ref.current;
      if (!frame || e.source === null || e.source !== frame.contentWindow) return;
      const h = frameHeightOf(e.data);
      if (h !== null) setHeight(h);
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [src]);
  return (
    <iframe
      ref={ref}
      src={src}
      sandbox="allow-scripts"
      title="Match statistics"
      scrolling="no"
      data-widget={widgetOf(config).name}
      style={{ width: "100%", height, border: 0, display: "block", background: "#080808" }}
    />
  );
}

export interface WindowControls {
  isMac: boolean;
  minimize(): void;
  toggleMaximize(): void;
  close(): void;
  isMaximized(): Promise<boolean>;
  startDragging(): void;
}

function TitleBar({ title, controls }: { title: string; controls?: WindowControls }) {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!controls || controls.isMac) return;
    const read = () => void controls.isMaximized().then(setMaximized, () => undefined);
    read();
    window.addEventListener("resize", read);
    return () => window.removeEventListener("resize", read);
  }, [controls]);
  return (
    <div
      onMouseDown={(e) => {
        if (e.button === 0 && e.target === e.currentTarget) controls?.startDragging();
      }}
      className="flex h-8 items-center select-none bg-[#101010] text-xs text-white/80" style={{ paddingLeft: controls?.isMac ? 70 : 8 }}>
      <span className="flex-1 truncate" data-role="radar-title">
        {title}
      </span>
      {controls && !controls.isMac ? (
        <span className="flex">
          <button type="button" aria-label="Minimise" className="px-3" onClick={controls.minimize}>
            –
          </button>
          <button type="button" aria-label={maximized ? "Restore" : "Maximise"} className="px-3" onClick={controls.toggleMaximize}>
            {maximized ? "❐" : "□"}
          </button>
          <button type="button" aria-label="Close" className="px-3" onClick={controls.close}>
            ✕
          </button>
        </span>
      ) : null}
    </div>
  );
}

export function RadarPage({ search, title = "Radar", controls }: { search: string; title?: string; controls?: WindowControls }) {
  const params = readRadarPageParams(search);
  const layout = radarLayout(params.sportRefId);
  const [tab, setTab] = useState(layout.tabs[0]?.id ?? "general");
  const touchX = useRef<number | null>(null);

  useEffect(() => {
    if (params.matchId) document.title = `Match ${params.matchId} Details`;
  }, [params.matchId]);

  if (!params.matchId) {
    return (
      <div className="flex h-full flex-col bg-[#101010] text-white" data-page="radar">
        <TitleBar title="Radar - No Match" controls={controls} />
        <div className="p-4">
          <h1 className="text-base font-semibold">No Match ID Provided</h1>
          <p className="text-sm text-white/70">Please provide a matchId parameter in the URL.</p>
        </div>
      </div>
    );
  }

  const ctx: FrameContext = {
    matchId: params.matchId,
    uniqueTournamentId: params.uniqueTournamentId,
    sportId: params.sportId,
    language: params.language,
  };
  const active = layout.tabs.find((t) => t.id === tab) ?? layout.tabs[0];
  const move = (step: number) => {
    const i = layout.tabs.findIndex((t) => t.id === active?.id);
    const next = layout.tabs[i + step];
    if (next) setTab(next.id);
  };
  const onTouchStart = (e: TouchEvent) => {
    touchX.current = e.touches[0]?.clientX ?? null;
  };
  const onTouchEnd = (e: TouchEvent) => {
    const start = touchX.current;
    touchX.current = null;
    const end = e.changedTouches[0]?.clientX;
    if (start === null || end === undefined) return;
    if (end - start < -50) move(1);
    else if (end - start > 50) move(-1);
  };

  return (
    <div className="flex h-full flex-col bg-[#101010] text-white" data-page="radar">
      <TitleBar title={title} controls={controls} />
      <div className="flex-1 overflow-y-auto" onTouchStart={onTouchStart} onTouchEnd={onTouchEnd}>
        {layout.always.map((w, i) => (
          <WidgetFrame key={`a${i}`} config={w} ctx={ctx} />
        ))}
        <div className="flex gap-1 px-2 py-1" role="tablist">
          {layout.tabs.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={t.id === active?.id}
              className={`rounded px-2 py-0.5 text-xs ${t.id === active?.id ? "bg-white/15" : "text-white/60"}`}
              onClick={() => setTab(t.id)}
            >
              {t.id}
            </button>
          ))}
        </div>
        {(active?.widgets ?? []).map((w, i) => (
          <WidgetFrame key={`${active?.id}:${i}`} config={w} ctx={ctx} />
        ))}
      </div>
    </div>
  );
}

// ---- placement on load -----------------------------------------------------------------------

export interface PlacementShell {
  ownLabel: string;
  sortInWindowOnOpen: boolean;
  monitor(): Promise<{ x: number; y: number; width: number; height: number; scale: number } | null>;
  // The other windows with their outer position and size in physical pixels.
  windows(): Promise<Array<{ label: string; minimized: boolean; x: number; y: number; width: number; height: number }>>;
  ownWidth(): Promise<number>;
  setHeight(logical: number): Promise<void>;
  setPosition(x: number, y: number): Promise<void>;
  log(message: string, error?: unknown): void;
}

export async function placeStatsWindow(shell: PlacementShell): Promise<void> {
  let m: Awaited<ReturnType<PlacementShell["monitor"]>>;
  try {
    m = await shell.monitor();
  } catch (e) {
    m = null;
    shell.log("Monitor information could not be retrieved.", e);
  }
  if (!m) {
    shell.log("Monitor information could not be retrieved.");
    return;
  }
  const scale = m.scale > 0 ? m.scale : 1;
  const monitor: LogicalRect = { x: m.x / scale, y: m.y / scale, width: m.width / scale, height: m.height / scale };
  if (!shell.sortInWindowOnOpen) {
    try {
      await shell.setHeight(statsWindowHeight(monitor.height));
    } catch (e) {
      shell.log("Error adjusting window size:", e);
    }
    return;
  }
  if (shell.ownLabel === "main") return;
  try {
    await shell.setHeight(statsWindowHeight(monitor.height));
    const others = (await shell.windows())
      .filter((w) => w.label !== "main" && w.label !== shell.ownLabel && !w.minimized)
      .map((w) => ({ x: w.x / scale, y: w.y / scale, width: w.width / scale, height: w.height / scale }));
    const width = (await shell.ownWidth()) / scale;
    const place = statsWindowPlace(monitor, others, width);
    await shell.setPosition(place.x, place.y);
  } catch (e) {
    shell.log("Error in sortInWindow function:", e);
  }
}

// Whether the stored settings ask for windows to be sorted on open (unreadable settings: yes).
export function readSortInWindowOnOpen(raw: string | null): boolean {
  try {
    const s = JSON.parse(raw ?? "null") as { global?: { sortInWindowOnOpen?: unknown } } | null;
    return s?.global?.sortInWindowOnOpen !== false;
  } catch {
    return true;
  }
}
