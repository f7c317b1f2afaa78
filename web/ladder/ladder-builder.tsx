// The ladder builder page of the main window: shapes the ladder's look and behaviour against a
// sample ladder, and shares or restores the result as a ladder code or a layout file.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { currentWindow, hasNativeBridge, logicalSize } from "../platform/shell";
import { useUserSettings } from "../shell/user-settings";
import { WINDOW_LABEL } from "../shell/window-identity";
import { encodeLadderCode, judgeLayoutImport, readLayoutImportFile, skippedLine, type ImportVerdict } from "./ladder-codes";
import {
  AREA_NAMES, AREA_SKIN_KEYS, BUILDER_COLUMNS, BUILDER_LOOKS, BUILDER_TITLE, boldAllChanges, changedBadge, chooseLookChanges, columnInspectorNotes,
  COLUMN_RESETS, DEFAULT_PICKER_LOOKS, previewRowCount, previewWidth, PRICE_FORMAT_BUTTONS, sampleLadder, searchLayoutPaths, shownColour, SKIN_LABELS,
  thumbnailRowHeight, toggleColumnChanges,
} from "./ladder-builder-model";
import { buildLadderLayoutFile, changedLayoutPaths, defaultLayoutPatches, diffLayoutValues, LAYOUT_PATHS, ladderLayoutFileName, moveColumn, serializeLayoutFile, type LayoutPath } from "./layouts";
import {
  buildLadderRows, LADDER_FONTS, ladderColumnBold, ladderColumnFonts, ladderFontStack, ladderThemeColours, layoutLadderColumns, paintLadder, paintLadderHeader,
  preloadLadderFonts, type RestingGroup,
} from "./painter";
import { DEFAULT_SETTINGS, getPath, isPlainObject, ladderLook, layoutValueOf, layoutValuesEqual, type SettingsChange } from "./settings-model";

const APP_VERSION = "2.0.51";
const MIN_BUILDER_WIDTH = 680;
const SECTIONS = ["look", "size", "cells", "columns", "format", "footer", "behaviour"] as const;
const SECTION_LABELS: Record<(typeof SECTIONS)[number], string> = { look: "Look", size: "Size & fit", cells: "Book", columns: "Columns", format: "Format", footer: "Footer", behaviour: "Behaviour" };

type Settings = ReturnType<typeof useUserSettings>["settings"];
const byPath = new Map(LAYOUT_PATHS.map((p) => [p.path, p]));

// ---- sheets -------------------------------------------------------------------------------------

function Sheet({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const first = box.current?.querySelector<HTMLElement>("[data-autofocus]") ?? box.current?.querySelector<HTMLElement>("button, input, textarea");
    first?.focus();
    return () => before?.focus?.();
  }, []);
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    } else if (e.key === "Tab") {
      const items = [...(box.current?.querySelectorAll<HTMLElement>("button:not([disabled]), input, textarea") ?? [])];
      if (!items.length) return;
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 ? 0 : at + 1;
      e.preventDefault();
      items[next]?.focus();
    }
  };
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" data-testid="sheet-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} role="dialog" aria-modal="true" aria-label={title} className="w-[30rem] max-w-full rounded bg-[var(--qv-bg2,#1c1917)] p-4 text-sm text-[var(--qv-t1,#e7e5e4)]" onKeyDown={onKeyDown}>
        <h2 className="mb-3 text-base font-bold">{title}</h2>
        {children}
      </div>
    </div>
  );
}

function SheetActions({ label, disabled, onConfirm, onClose }: { label: string; disabled: boolean; onConfirm: () => void; onClose: () => void }) {
  return (
    <div className="mt-2 flex gap-2">
      <button
        type="button"
        className="qv-btn qv-btn--md"
        disabled={disabled}
        onClick={() => {
          onConfirm();
          onClose();
        }}
      >
        {label}
      </button>
      <button type="button" className="qv-btn qv-btn--md" onClick={onClose}>
        Cancel
      </button>
    </div>
  );
}

function ChangeList({ groups, empty }: { groups: { label: string; items: string[] }[]; empty: string }) {
  if (!groups.length) return <p>{empty}</p>;
  return (
    <ul className="mb-2">
      {groups.map((g) => (
        <li key={g.label}>
          <b>{g.label}</b> {g.items.join(", ")}
        </li>
      ))}
    </ul>
  );
}

function ExportSheet({ settings, onClose }: { settings: Settings; onClose: () => void }) {
  const { code, changed } = useMemo(() => encodeLadderCode(settings), [settings]);
  const [status, setStatus] = useState("");
  const [copied, setCopied] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code);
      setCopied(true);
      setStatus("Copied. Paste it to anyone on Quorvellan.");
      setTimeout(() => setCopied(false), 2000);
    } catch {
      field.current?.select();
      setStatus("Press Ctrl+C to copy — the text is selected.");
    }
  };
  const save = () => {
    try {
      const doc = buildLadderLayoutFile(settings, { app: APP_VERSION });
      const name = ladderLayoutFileName(doc);
      const url = URL.createObjectURL(new Blob([serializeLayoutFile(doc)], { type: "application/json" }));
      const a = document.createElement("a");
      a.href = url;
      a.download = name;
      a.click();
      setTimeout(() => URL.revokeObjectURL(url), 0);
      setStatus(`Asked for ${name}. If it does not appear in your downloads, Copy gives you the code.`);
    } catch {
      setStatus("This build could not save a file. Copy the code instead.");
    }
  };
  return (
    <Sheet title="Export this layout" onClose={onClose}>
      <label className="block">
        Ladder code
        <input ref={field} readOnly value={code} className="block w-full font-mono" onFocus={(e) => e.currentTarget.select()} onClick={(e) => e.currentTarget.select()} data-autofocus />
      </label>
      <div className="mt-2 flex gap-2">
        <button type="button" className="qv-btn qv-btn--md" disabled={!changed} onClick={() => void copy()}>
          {copied ? "Copied" : "Copy the code"}
        </button>
        <button type="button" className="qv-btn qv-btn--md" onClick={save}>
          Save a file
        </button>
      </div>
      {!changed && <p>Nothing to send — this ladder is as it shipped.</p>}
      <p role="status">{status}</p>
    </Sheet>
  );
}

function ImportSheet({ stored, apply, onClose }: { stored: Settings; apply: (changes: SettingsChange[]) => void; onClose: () => void }) {
  const [text, setText] = useState("");
  const [settled, setSettled] = useState("");
  const [fileError, setFileError] = useState("");
  useEffect(() => {
    const t = setTimeout(() => setSettled(text), 200);
    return () => clearTimeout(t);
  }, [text]);
  const verdict: ImportVerdict | null = useMemo(() => judgeLayoutImport(settled, stored), [settled, stored]);
  const takeFile = async (file: File | undefined) => {
    if (!file) return;
    const read = await readLayoutImportFile(file);
    if (!read.ok) return setFileError(read.error);
    setFileError("");
    setText(read.text);
  };
  const good = verdict?.tone === "good";
  return (
    <Sheet title="Import a layout" onClose={onClose}>
      <textarea
        aria-label="Paste a ladder code"
        placeholder="Paste a ladder code"
        className="block h-20 w-full font-mono"
        value={text}
        data-autofocus
        onChange={(e) => setText(e.target.value)}
        onDragOver={(e) => e.preventDefault()}
        onDrop={(e) => {
          e.preventDefault();
          void takeFile(e.dataTransfer.files[0]);
        }}
      />
      <label className="qv-btn qv-btn--md mt-2 inline-block">
        Open a file
        <input type="file" accept="application/json,.json" className="hidden" onChange={(e) => void takeFile(e.target.files?.[0])} />
      </label>
      <p role="status" data-tone={fileError ? "bad" : verdict?.tone}>
        {fileError || verdict?.status}
      </p>
      {verdict && verdict.tone !== "bad" && <ChangeList groups={verdict.changes} empty="Your ladder already matches this layout — nothing to change." />}
      {verdict && verdict.ignored.length > 0 && <p>{skippedLine(verdict.ignored)}</p>}
      <SheetActions
        label="Apply"
        disabled={!good}
        onClose={onClose}
        onConfirm={() => {
          if (verdict?.tone === "good") apply(verdict.patches.map(({ path, value }) => ({ path, value })));
        }}
      />
    </Sheet>
  );
}

function ResetSheet({ stored, apply, onClose }: { stored: Settings; apply: (changes: SettingsChange[]) => void; onClose: () => void }) {
  const diff = useMemo(() => diffLayoutValues(defaultLayoutPatches, stored), [stored]);
  return (
    <Sheet title="Back to the shipped ladder" onClose={onClose}>
      <ChangeList groups={diff.groups} empty="Your ladder is already exactly as it ships. Nothing to reset." />
      <p>Only ladder settings. Your connection, hotkeys, sounds and stakes are not touched. Export first if you might want this layout back.</p>
      <SheetActions label="Reset the ladder" disabled={!diff.total} onClose={onClose} onConfirm={() => apply(defaultLayoutPatches.map(({ path, value }) => ({ path, value })))} />
    </Sheet>
  );
}

// ---- controls -----------------------------------------------------------------------------------

const NUMBER_CONTROLS: Record<string, { min: number; max: number; step: number }> = {
  "marketGlobal.ladderRowHeight": { min: 10, max: 36, step: 1 },
  "marketGlobal.ladderRowWidth": { min: 1, max: 10, step: 1 },
  "marketGlobal.ladderGridWeight": { min: 0, max: 2, step: 0.5 },
  "marketGlobal.flashOpacity": { min: 0.1, max: 1, step: 0.1 },
  "marketGlobal.orderFontPx": { min: 9, max: 20, step: 1 },
};
const CHOICES: Record<string, { value: unknown; label: string }[]> = {
  "marketGlobal.tickView": [{ value: "standard", label: "Standard (109)" }, { value: "fullRange", label: "Full range (171)" }],
  "marketGlobal.restingOrderColumn": [{ value: "price", label: "Odds/price column" }, { value: "traded", label: "Traded column" }],
  "global.priceDisplayType": PRICE_FORMAT_BUTTONS.map((b) => ({ value: b.value, label: b.label })),
  "crypto.priceView": [{ value: "cents", label: "Cents" }, { value: "standard", label: "Standard" }],
  "marketGlobal.ladderFont": LADDER_FONTS.map((f) => ({ value: f.id, label: f.label })),
};
const HINTS: Record<string, (s: Settings) => string> = {
  "marketGlobal.tickView": () => "Only changes a market trading in 0.1¢ steps, which Polymarket uses below 4¢ and above 96¢. Every other market keeps its own rows.",
  "marketGlobal.force99TickLadder": () => "Only changes a market trading in 0.25¢ or 0.5¢ steps: it shows the 99 whole cents instead of its 399 or 199 rows.",
  "marketGlobal.restingOrderColumn": (s) =>
    (getPath(s, "ladderColumns.active") as string[] | undefined)?.includes("traded") ? "Your order shows in place of the volume traded at its price." : "Traded is hidden, so your orders show on the price column.",
};
// Paths edited by the theme picker, the column strip and the colour editor instead of a row.
const OWN_EDITORS = new Set(["marketGlobal.ladderLook", "marketGlobal.ladderSkin", "marketGlobal.ladderFontByLook", "ladderColumns.active", "ladderColumns.width", "ladderColumns.bold", "ladderColumns.font", "ladderColumns.fontSize"]);

function PathRow({ p, settings, write, highlighted }: { p: LayoutPath; settings: Settings; write: (changes: SettingsChange[]) => void; highlighted: boolean }) {
  const value = layoutValueOf(settings, p.path);
  const fallback = getPath(DEFAULT_SETTINGS, p.path);
  const changed = !layoutValuesEqual(p.path, value, fallback);
  const set = (v: unknown) => write(p.path === "crypto.priceView" ? [{ path: p.path, value: v }, { path: "crypto.priceViewChosen", value: true }] : [{ path: p.path, value: v }]);
  let control: ReactNode;
  if (typeof fallback === "boolean" || p.path === "marketGlobal.showBetPanelOnLadder") {
    control = <input type="checkbox" aria-label={p.label} checked={Boolean(value)} onChange={(e) => set(e.target.checked)} />;
  } else if (NUMBER_CONTROLS[p.path]) {
    const n = NUMBER_CONTROLS[p.path]!;
    control = <input type="range" aria-label={p.label} min={n.min} max={n.max} step={n.step} value={Number(value)} onChange={(e) => set(Number(e.target.value))} />;
  } else if (CHOICES[p.path]) {
    control = (
      <span className="flex flex-wrap gap-1">
        {CHOICES[p.path]!.map((c) => (
          <button key={String(c.value)} type="button" aria-pressed={value === c.value} className="qv-btn qv-btn--sm" onClick={() => set(c.value)}>
            {c.label}
          </button>
        ))}
      </span>
    );
  }
  return (
    <div className={`flex items-center justify-between gap-2 py-1 ${highlighted ? "outline outline-1" : ""}`} data-path={p.path}>
      <span>
        {p.label}
        {changed && <span title="Differs from the shipped default"> •</span>}
        {HINTS[p.path] && <small className="block opacity-70">{HINTS[p.path]!(settings)}</small>}
      </span>
      <span className="flex items-center gap-2">
        {control}
        {changed && (
          <button type="button" className="qv-btn qv-btn--sm" onClick={() => set(fallback)}>
            Back to default
          </button>
        )}
      </span>
    </div>
  );
}

const THUMB_WIDTH = 124;
const THUMB_COLUMNS = ["pnl", "lay", "center", "back"];

// Six rows around the touch in one look, with the user's side, border and skin settings.
function LookThumbnail({ look, settings }: { look: string; settings: Settings }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const mg = (settings.marketGlobal ?? {}) as Record<string, unknown>;
  const rowHeight = thumbnailRowHeight(THUMB_WIDTH);
  useEffect(() => {
    const c = ref.current;
    const ctx = c?.getContext("2d");
    if (!c || !ctx) return;
    const ratio = Math.min(2, globalThis.devicePixelRatio || 1);
    c.width = THUMB_WIDTH * ratio;
    c.height = 6 * rowHeight * ratio;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const sample = sampleLadder();
    const columns = layoutLadderColumns(THUMB_COLUMNS, THUMB_WIDTH / THUMB_COLUMNS.length);
    const theme = ladderThemeColours({ look, invert: Boolean(mg.invertedColorsInLadder), highlightBorder: Boolean(mg.oldLadderNoBorder), ...ladderLook(look) }, mg.ladderSkin);
    const rows = buildLadderRows({ state: sample.state, best: { lay: sample.bestLay, back: sample.bestBack }, backRoute: {}, layRoute: {}, lastPriceTraded: sample.lastTraded }, sample.prices, { exitPnLByPrice: sample.pnlByPrice });
    const first = sample.prices.indexOf(0.52) - 3;
    paintLadder(ctx, {
      rows, columns, rowHeight, scrollTop: first * rowHeight, viewportWidth: THUMB_WIDTH, viewportHeight: 6 * rowHeight, theme,
      bestBack: sample.bestBack, bestLay: sample.bestLay, lastPriceTraded: sample.lastTraded, pnlDivisor: 100, fontFamily: ladderFontStack(BUILDER_LOOKS.find((l) => l.id === look)?.font),
    });
  });
  return <canvas ref={ref} aria-hidden="true" style={{ width: THUMB_WIDTH, height: 6 * rowHeight, display: "block" }} />;
}

function ThemePicker({ settings, write }: { settings: Settings; write: (changes: SettingsChange[]) => void }) {
  const { t } = useTranslation();
  const [more, setMore] = useState(false);
  const current = getPath(settings, "marketGlobal.ladderLook");
  const looks = BUILDER_LOOKS.filter((l) => more || DEFAULT_PICKER_LOOKS.includes(l.id) || l.id === current);
  useEffect(() => preloadLadderFonts(BUILDER_LOOKS.map((l) => l.font)), []);
  return (
    <div className="flex flex-wrap items-center gap-1">
      {looks.map((l) => (
        <button key={l.id} type="button" aria-pressed={current === l.id} className="qv-btn qv-btn--sm flex-col" onClick={() => write(chooseLookChanges(settings, l.id))}>
          <LookThumbnail look={l.id} settings={settings} />
          {t(l.textKey, { defaultValue: l.label })}
        </button>
      ))}
      <label>
        <input type="checkbox" checked={more} onChange={(e) => setMore(e.target.checked)} /> more
      </label>
    </div>
  );
}

function ColumnStrip({ settings, write, selected, select }: { settings: Settings; write: (c: SettingsChange[]) => void; selected: string | null; select: (k: string | null) => void }) {
  const active = (getPath(settings, "ladderColumns.active") as string[] | undefined) ?? [];
  const col = BUILDER_COLUMNS.find((c) => c.storeKey === selected);
  const read = (group: string) => (getPath(settings, `ladderColumns.${group}`) as Record<string, unknown> | undefined) ?? {};
  const setEntry = (group: keyof typeof COLUMN_RESETS, key: string, value: unknown) => {
    const next = { ...read(group) };
    if (value === COLUMN_RESETS[group]) delete next[key];
    else next[key] = value;
    write([{ path: `ladderColumns.${group}`, value: next }]);
  };
  const notes = columnInspectorNotes(col ? read("fontSize")[col.storeKey] : 0);
  return (
    <div>
      <div className="flex flex-wrap gap-1">
        {BUILDER_COLUMNS.map((c) => (
          <button
            key={c.storeKey}
            type="button"
            aria-pressed={active.includes(c.storeKey)}
            disabled={c.locked}
            className="qv-btn qv-btn--sm"
            onClick={() => {
              const t = toggleColumnChanges(active, c.storeKey);
              if (!t) return;
              write(t.changes);
              select(t.select ?? (selected === c.storeKey ? null : selected));
            }}
          >
            {c.label}
          </button>
        ))}
      </div>
      <label className="mt-1 block">
        <input type="checkbox" checked={Boolean(getPath(settings, "marketGlobal.boldLadderCells"))} onChange={(e) => write(boldAllChanges(e.target.checked))} /> Bold all
      </label>
      {col && (
        <div className="mt-2" data-testid="column-inspector">
          <b>{col.label}</b>
          <label className="block" title={notes.font}>
            Font{" "}
            <select value={String(read("font")[col.storeKey] ?? "")} onChange={(e) => setEntry("font", col.storeKey, e.target.value)}>
              <option value="">Ladder font</option>
              {LADDER_FONTS.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.label}
                </option>
              ))}
            </select>
          </label>
          <label className="block" title={notes.fontSize}>
            Text size <input type="number" min={0} max={28} value={Number(read("fontSize")[col.storeKey] ?? 0)} onChange={(e) => setEntry("fontSize", col.storeKey, Number(e.target.value))} />
          </label>
          <label className="block" title={notes.bold}>
            <input type="checkbox" checked={read("bold")[col.storeKey] === true} onChange={(e) => setEntry("bold", col.storeKey, e.target.checked ? true : null)} /> Bold numbers
          </label>
          <label className="block" title={notes.width}>
            Share of the width{" "}
            <input type="range" min={0.5} max={2} step={0.25} value={Number(read("width")[col.storeKey] ?? 1)} onChange={(e) => setEntry("width", col.storeKey, Number(e.target.value))} />
          </label>
        </div>
      )}
    </div>
  );
}

function ColourEditor({ settings, write, area }: { settings: Settings; write: (c: SettingsChange[]) => void; area: string }) {
  const look = String(getPath(settings, "marketGlobal.ladderLook") ?? "dark-v2");
  const skins = (getPath(settings, "marketGlobal.ladderSkin") as Record<string, Record<string, string>> | undefined) ?? {};
  const skin = skins[look] ?? {};
  const theme = ladderThemeColours({ look, ...ladderLook(look) }, skins) as unknown as Record<string, string>;
  const setColour = (key: string, value: string | null) => {
    const next = { ...skin };
    if (value === null) delete next[key];
    else next[key] = value;
    write([{ path: "marketGlobal.ladderSkin", value: { ...skins, [look]: next } }]);
  };
  return (
    <div data-testid="colour-editor">
      <b>{AREA_NAMES[area] ?? "Ladder"}</b>
      {(AREA_SKIN_KEYS[area] ?? []).map((key) => (
        <div key={key} className="flex items-center gap-2">
          <span className="inline-block h-3 w-3" style={{ background: theme[key] }} />
          <span>{SKIN_LABELS[key]}</span>
          <input
            aria-label={SKIN_LABELS[key]}
            defaultValue={shownColour(theme[key])}
            key={`${look}:${key}:${theme[key]}`}
            onKeyDown={(e) => {
              if (e.key === "Enter" && /^#[0-9a-f]{6}([0-9a-f]{2})?$/i.test(e.currentTarget.value)) setColour(key, e.currentTarget.value);
              if (e.key === "Escape") e.currentTarget.value = shownColour(theme[key]);
            }}
          />
          {skin[key] && (
            <button type="button" className="qv-btn qv-btn--sm" title={`Reset ${SKIN_LABELS[key]} to the shipped colour`} onClick={() => setColour(key, null)}>
              Reset
            </button>
          )}
        </div>
      ))}
      <button type="button" className="qv-btn qv-btn--sm" onClick={() => write([{ path: "marketGlobal.ladderSkin", value: { ...skins, [look]: {} } }])}>
        Reset all
      </button>
    </div>
  );
}

// ---- preview ------------------------------------------------------------------------------------

const restingGroup = (side: "back" | "lay", shares: number, state: RestingGroup["state"]): RestingGroup => ({
  bets: [{}], state, sides: { back: side === "back" ? shares : 0, lay: side === "lay" ? shares : 0, close: 0 },
  ourShares: { back: side === "back" ? shares : 0, lay: side === "lay" ? shares : 0, close: 0 },
  betsBySide: { back: side === "back" ? [{}] : [], lay: side === "lay" ? [{}] : [], close: [] }, queueAhead: {}, sum: shares,
});

function Preview({ settings, onPick, write }: { settings: Settings; onPick: (area: string) => void; write: (changes: SettingsChange[]) => void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const header = useRef<HTMLCanvasElement>(null);
  const dragFrom = useRef<string | null>(null);
  const holder = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState<{ width: number; height: number } | null>(null);
  useEffect(() => {
    const el = holder.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const o = new ResizeObserver(([entry]) => entry && setBox({ width: entry.contentRect.width, height: entry.contentRect.height }));
    o.observe(el);
    return () => o.disconnect();
  }, []);
  const mg = (settings.marketGlobal ?? {}) as Record<string, unknown>;
  const active = ((getPath(settings, "ladderColumns.active") as string[] | undefined) ?? []).map((k) => (k === "sell" ? "lay" : k === "buy" ? "back" : k));
  const rowHeight = Number(mg.ladderRowHeight) || 20;
  const footer = Boolean(mg.showBetPanelOnLadder) || Boolean(mg.showChartOnLadder);
  const rows = previewRowCount({ availableHeight: box?.height, rowHeight, footer });
  const width = previewWidth({ level: mg.ladderRowWidth, columns: active.length, fill: Boolean(mg.dynamicLadderWidth), panelWidth: box?.width });
  const cellWidth = active.length ? width / active.length : 48;
  const widthMap = getPath(settings, "ladderColumns.width");
  const columns = useMemo(() => layoutLadderColumns(active, cellWidth, isPlainObject(widthMap) ? (widthMap as Record<string, number>) : null), [active.join(), cellWidth, widthMap]);
  const columnAt = (x: number) => columns.find((c) => x >= c.x && x < c.x + c.width)?.key ?? null;
  useEffect(() => {
    const ctx = canvas.current?.getContext("2d");
    if (!ctx) return;
    const sample = sampleLadder({ highOddsTop: mg.invertedValuesInLadder !== true });
    const look = String(mg.ladderLook ?? "dark-v2");
    const theme = ladderThemeColours({ look, invert: Boolean(mg.invertedColorsInLadder), highlightBorder: Boolean(mg.oldLadderNoBorder), ...ladderLook(look) }, mg.ladderSkin);
    const fontFamily = ladderFontStack(mg.ladderFont);
    const fontByColumn = ladderColumnFonts(getPath(settings, "ladderColumns.font"), getPath(settings, "ladderColumns.fontSize"));
    const headerCtx = header.current?.getContext("2d");
    if (headerCtx) paintLadderHeader(headerCtx, { columns, rowHeight, viewportWidth: width, theme, wom: sample.wom, lastPriceTraded: sample.lastTraded, fontFamily, fontByColumn, gridWeight: mg.ladderGridWeight });
    const touchIndex = sample.prices.indexOf(0.52);
    const first = Math.max(0, touchIndex - (rows - 1) / 2);
    const runner = { state: sample.state, best: { lay: sample.bestLay, back: sample.bestBack }, backRoute: {}, layRoute: {}, lastPriceTraded: sample.lastTraded };
    const built = buildLadderRows(runner, sample.prices, { exitPnLByPrice: sample.pnlByPrice });
    paintLadder(ctx, {
      rows: built, columns, rowHeight, scrollTop: first * rowHeight, viewportWidth: width, viewportHeight: rows * rowHeight, theme,
      history: sample.history, unmatchedByPrice: Object.fromEntries(sample.orders.map((o) => [String(o.price), restingGroup(o.side, o.shares, o.state)])),
      maxTraded: 1600, depthMax: { lay: 940, back: 940 }, dataCells: mg.dataCellColouring !== false, boldCells: Boolean(mg.boldLadderCells),
      flashAt: (p) => (p === sample.flash.price ? { alpha: Number(mg.flashOpacity) || 1, size: sample.flash.size } : undefined),
      bestBack: sample.bestBack, bestLay: sample.bestLay, lastPriceTraded: sample.lastTraded, gridWeight: mg.ladderGridWeight,
      fontFamily, fontByColumn, boldByColumn: ladderColumnBold(getPath(settings, "ladderColumns.bold")),
    });
  });
  return (
    <div ref={holder} className="flex min-h-0 flex-1 flex-col items-center overflow-hidden" data-testid="ladder-preview">
      <canvas ref={header} width={width} height={rowHeight} style={{ width, height: rowHeight }} onClick={() => onPick("header")} />
      <canvas
        ref={canvas}
        data-testid="ladder-preview-rows"
        width={width}
        height={rows * rowHeight}
        style={{ width, height: rows * rowHeight }}
        onPointerDown={(e) => (dragFrom.current = columnAt(e.clientX - e.currentTarget.getBoundingClientRect().left))}
        onPointerUp={(e) => {
          const from = dragFrom.current;
          dragFrom.current = null;
          const to = columnAt(e.clientX - e.currentTarget.getBoundingClientRect().left);
          if (!to) return;
          if (from && from !== to) {
            // Dragging a column onto another puts it in that one's place.
            const list = (getPath(settings, "ladderColumns.active") as string[] | undefined) ?? [];
            write([{ path: "ladderColumns.active", value: moveColumn(list, storeKeyOf(from), storeKeyOf(to)) }]);
          } else onPick(to);
        }}
      />
      {footer && (
        <button type="button" className="h-[22px] w-full text-xs" style={{ width }} onClick={() => onPick("footer")}>
          {mg.showBetPanelOnLadder ? `Orders (2) ${mg.betPanelExpanded ? "▴" : "▾"}` : ""} {mg.showChartOnLadder ? `Chart ${mg.openRunnerChartByDefault ? "▴" : "▾"}` : ""}
        </button>
      )}
    </div>
  );
}

const storeKeyOf = (ladderKey: string) => BUILDER_COLUMNS.find((c) => c.ladderKey === ladderKey)?.storeKey ?? ladderKey;

// While the builder is shown, the main window is at least 680 wide.
function useBuilderWindowWidth(): void {
  useEffect(() => {
    if (WINDOW_LABEL !== "main" || !hasNativeBridge()) return;
    const win = currentWindow();
    let before: { width: number; height: number } | null = null;
    void (async () => {
      try {
        const scale = (await win.scaleFactor()) || 1;
        const size = await win.innerSize();
        before = { width: size.width / scale, height: size.height / scale };
        await win.setMinSize(logicalSize(MIN_BUILDER_WIDTH, 650));
        if (before.width < MIN_BUILDER_WIDTH) await win.setSize(logicalSize(MIN_BUILDER_WIDTH, before.height));
      } catch {
        // The page still works in a window of any size.
      }
    })();
    return () => {
      void (async () => {
        try {
          await win.setMinSize(logicalSize(380, 650));
          const scale = (await win.scaleFactor()) || 1;
          const size = await win.innerSize();
          if (before && before.width < MIN_BUILDER_WIDTH && Math.abs(size.width / scale - MIN_BUILDER_WIDTH) <= 2) await win.setSize(logicalSize(before.width, size.height / scale));
        } catch {
          // as above
        }
      })();
    };
  }, []);
}

// ---- the page -----------------------------------------------------------------------------------

export function LadderBuilderRoute() {
  const { settings, storedSettings, updateMultipleSettings } = useUserSettings();
  const navigate = useNavigate();
  const [sheet, setSheet] = useState<"import" | "export" | "reset" | null>(null);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState<string | null>(null);
  const [area, setArea] = useState<string | null>(null);
  const [column, setColumn] = useState<string | null>(null);
  useBuilderWindowWidth();
  const write = useCallback((changes: SettingsChange[]) => updateMultipleSettings(changes), [updateMultipleSettings]);
  const badge = changedBadge(changedLayoutPaths(storedSettings).length);
  const results = useMemo(() => searchLayoutPaths(query), [query]);
  const open = (p: LayoutPath) => {
    setHighlight(p.path);
    document.querySelector(`[data-path="${p.path}"]`)?.scrollIntoView?.({ block: "center" });
  };
  const pick = (key: string) => {
    if (key === "footer") return setArea("footer");
    setArea(key);
    setColumn(key === "header" ? null : storeKeyOf(key));
  };
  const done = () => {
    const idx = (window.history.state as { idx?: number } | null)?.idx ?? 0;
    if (idx > 0) void navigate(-1);
    else void navigate("/");
  };
  return (
    <div className="flex h-full flex-col text-[var(--qv-t1,#e7e5e4)]" data-testid="ladder-builder">
      <header className="flex items-center gap-2 p-2">
        <h1 className="mr-auto text-lg font-bold">{BUILDER_TITLE}</h1>
        <button type="button" className="qv-btn qv-btn--md" onClick={() => setSheet("import")}>
          Import
        </button>
        <button type="button" className="qv-btn qv-btn--md" onClick={() => setSheet("export")}>
          Export
        </button>
        {badge && <span title={badge.tooltip}>{badge.text}</span>}
        <button type="button" className="qv-btn qv-btn--md" disabled={!badge} onClick={() => setSheet("reset")}>
          Reset
        </button>
        <button type="button" className="qv-btn qv-btn--md" title="Save and go back" onClick={done}>
          Done
        </button>
      </header>
      <div className="px-2">
        <input
          type="search"
          aria-label="Search ladder settings"
          placeholder="Search ladder settings"
          maxLength={64}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && results[0]) open(results[0]);
            if (e.key === "Escape") setQuery("");
          }}
        />
        {query && (
          <ul data-testid="search-results">
            {results.map((p) => (
              <li key={p.path}>
                <button type="button" onClick={() => open(p)}>
                  {p.groupLabel}: {p.label}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      <div className="flex min-h-0 flex-1 gap-2 p-2">
        <Preview settings={settings} onPick={pick} write={write} />
        <div className="w-80 overflow-auto">
          {area && area !== "footer" && <ColourEditor settings={settings} write={write} area={area} />}
          {SECTIONS.map((group) => (
            <section key={group} aria-label={SECTION_LABELS[group]} data-open={group === "footer" && area === "footer" ? "true" : undefined}>
              <h3 className="font-bold">{SECTION_LABELS[group]}</h3>
              {group === "look" && <ThemePicker settings={settings} write={write} />}
              {group === "columns" && <ColumnStrip settings={settings} write={write} selected={column} select={setColumn} />}
              {LAYOUT_PATHS.filter((p) => p.group === group && !OWN_EDITORS.has(p.path)).map((p) => {
                const path = byPath.get(p.path) as LayoutPath;
                return <PathRow key={p.path} p={path} settings={settings} write={write} highlighted={highlight === p.path} />;
              })}
            </section>
          ))}
        </div>
      </div>
      {sheet === "export" && <ExportSheet settings={storedSettings} onClose={() => setSheet(null)} />}
      {sheet === "import" && <ImportSheet stored={storedSettings} apply={write} onClose={() => setSheet(null)} />}
      {sheet === "reset" && <ResetSheet stored={storedSettings} apply={write} onClose={() => setSheet(null)} />}
    </div>
  );
}

export default LadderBuilderRoute;
