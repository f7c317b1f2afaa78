// The settings dialog and its five tabs. Loaded on first use.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { useLocalStorage } from "../shell/local-storage";
import { useModal } from "../shell/modal";
import { useUserSettings } from "../shell/user-settings";
import { RelayerSettingsCard } from "../account/relayer-card";
import {
  CRYPTO_SPORT_ID,
  PRESET_SHAPES,
  presetFromSlots,
  presetSlotLabelKey,
  presetSlots,
  SHAPE_LABEL_KEYS,
  SHAPE_LABELS,
  SLOT_LABELS,
  updatePresetRecord,
  type BySport,
  type PresetRecord,
} from "./market-presets";
import { getPath, SOUND_EVENTS } from "./settings-model";
import { ShortcutRow, Switch } from "./shortcut-editor";
import { SPORTS } from "./sports-catalogue";
import { StakeSelector } from "./stake-selector";
import { resolvePriceDisplayType, samplePriceText } from "./ticks";

export const SETTINGS_TABS = ["general", "sounds", "hot-keys", "presets", "relayer"] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];
export const PRESETS_LAST_SPORT_KEY = "pm:presets:lastSport";

type T = (key: string, options?: Record<string, unknown>) => string;
const say = (t: T, key: string, text: string, options: Record<string, unknown> = {}) => t(key, { defaultValue: text, ...options });

const TAB_TITLES: Record<SettingsTab, [string, string]> = {
  general: ["settings.tabs.global.title", "General"],
  sounds: ["settings.tabs.sound.title", "Sounds"],
  "hot-keys": ["settings.tabs.shortcuts.title", "Hotkeys"],
  presets: ["settings.tabs.presets.title", "Presets"],
  relayer: ["settings.tabs.relayer.title", "Relayer"],
};

// ---- shared controls ----------------------------------------------------------------------------

function SettingRow({ label, description, active = false, control, children }: { label: string; description?: string; active?: boolean; control?: ReactNode; children?: ReactNode }) {
  return (
    <div className="qv-row relative flex flex-col gap-1 py-2 pl-3">
      {active && <span className="absolute top-2 bottom-2 left-0 w-0.5 rounded bg-[var(--qv-acc)]" aria-hidden="true" />}
      <div className="flex items-center justify-between gap-3">
        <div className="min-w-0">
          <div className="text-sm text-[var(--qv-t1)]">{label}</div>
          {description && <div className="text-xs text-[color:var(--qv-t3)]">{description}</div>}
        </div>
        {control}
      </div>
      {children}
    </div>
  );
}

function ToggleRow({ path, label, description }: { path: string; label: string; description?: string }) {
  const { settings, updateSettings } = useUserSettings();
  const stored = Boolean(getPath(settings, path));
  const [shown, setShown] = useState(stored);
  useEffect(() => setShown(stored), [stored]);
  return (
    <SettingRow
      label={label}
      description={description}
      active={shown}
      control={
        <Switch
          checked={shown}
          label={label}
          path={path}
          onChange={() => {
            setShown(!shown);
            updateSettings(path, null, true);
          }}
        />
      }
    />
  );
}

interface Option {
  value: string;
  label: string;
  group?: string;
}

export function Picker({ value, options, onChoose, label, footer }: { value: string; options: Option[]; onChoose: (value: string) => void; label?: string; footer?: ReactNode }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (!(e.target instanceof Node && box.current?.contains(e.target))) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        setOpen(false);
      }
    };
    document.addEventListener("mousedown", down, true);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("mousedown", down, true);
      document.removeEventListener("keydown", key, true);
    };
  }, [open]);
  const current = options.find((o) => o.value === value);
  let lastGroup: string | undefined;
  return (
    <div ref={box} className="relative">
      <button type="button" className="qv-btn qv-btn--md" aria-haspopup="listbox" aria-expanded={open} aria-label={label} onClick={() => setOpen(!open)}>
        {current?.label ?? value}
      </button>
      {open && (
        <div className="qv-popover absolute right-0 z-10 mt-1 min-w-40" role="listbox">
          {options.map((o) => {
            const header = o.group && o.group !== lastGroup ? <div className="qv-eyebrow px-2 pt-1">{o.group}</div> : null;
            lastGroup = o.group;
            return (
              <div key={o.value}>
                {header}
                <button
                  type="button"
                  role="option"
                  aria-selected={o.value === value}
                  className={`qv-btn qv-btn--ghost w-full justify-start ${o.value === value ? "qv-btn--on" : ""}`}
                  onClick={() => {
                    setOpen(false);
                    onChoose(o.value);
                  }}
                >
                  {o.label}
                </button>
              </div>
            );
          })}
          {footer}
        </div>
      )}
    </div>
  );
}

// ---- tabs ---------------------------------------------------------------------------------------

const LANGUAGES = [
  { code: "en", name: "English", flag: "gb" },
  { code: "pt", name: "Português", flag: "br" },
  { code: "it", name: "Italiano", flag: "it" },
  { code: "es", name: "Español", flag: "es" },
];

function GeneralTab({ close }: { close: () => void }) {
  const { t, i18n } = useTranslation();
  const { settings, updateSettings, updateMultipleSettings } = useUserSettings();
  const navigate = useNavigate();
  const g = settings.global as Record<string, unknown>;
  const m = settings.marketGlobal as Record<string, unknown>;
  const placement = ["inactive", "autoSort", "rememberLast"].includes(g.windowPlacement as string)
    ? (g.windowPlacement as string)
    : g.sortInWindowOnOpen === false
      ? "inactive"
      : "autoSort";
  return (
    <div className="flex flex-col gap-1">
      <SettingRow
        label={say(t, "settings.languageText", "Language")}
        control={
          <Picker
            value={(g.language as string) || "en"}
            label={say(t, "settings.languageText", "Language")}
            options={LANGUAGES.map((l) => ({ value: l.code, label: l.name }))}
            onChoose={(code) => {
              void i18n.changeLanguage(code);
              updateSettings("global.language", code);
            }}
          />
        }
      />
      <button
        type="button"
        className="qv-panel qv-btn flex items-center justify-between p-3 text-left"
        onClick={() => {
          close();
          void navigate("/ladder-builder");
        }}
      >
        <span>{say(t, "settings.ladderBuilder", "Ladder builder")}</span>
        <span className="qv-chip">New</span>
      </button>
      <SettingRow label={say(t, "market.betStakeValues", "Stake buttons")}>
        <StakeSelector editable />
      </SettingRow>
      <SettingRow
        label={say(t, "settings.defaultStakeType", "Stake type")}
        control={
          <Picker
            value={(m.defaultStakeType as string) || "liability"}
            options={["stake", "liability", "exposure"].map((p) => ({ value: p, label: say(t, `market.betTypes.${p}`, p[0]!.toUpperCase() + p.slice(1)) }))}
            onChoose={(v) => updateSettings("marketGlobal.defaultStakeType", v)}
          />
        }
      />
      <ToggleRow path="marketGlobal.globalBetStakeMode" label={say(t, "settings.globalBetStakeMode", "One stake type for every ladder")} />
      <ToggleRow path="marketGlobal.showExchangeStakeOnOrders" label={say(t, "settings.showExchangeStakeOnOrders", "Resting orders show value as stake")} />
      <ToggleRow path="global.cancelUnmatchedOnTrade" label={say(t, "settings.cancelUnmatchedOnTrade", "Cancel bets when hedging")} />
      <SettingRow
        label={say(t, "settings.cashoutMode", "Cashout")}
        description={say(t, "settings.cashoutModeHint", "what a hedge click sells")}
        control={
          <Picker
            value={g.cashoutMode === "legacy" ? "legacy" : "traditional"}
            options={[
              { value: "traditional", label: say(t, "settings.cashoutModes.traditional", "Traditional") },
              { value: "legacy", label: say(t, "settings.cashoutModes.legacy", "Legacy") },
            ]}
            onChoose={(v) => updateSettings("global.cashoutMode", v)}
          />
        }
      />
      <div className="qv-eyebrow mt-2">{say(t, "settings.groups.tradingPrivacy", "Trading & Privacy")}</div>
      <ToggleRow path="global.plantSeveralHedges" label={say(t, "settings.plantSeveralHedges", "Plant several hedges")} />
      <ToggleRow path="global.autoMergeCompleteSets" label={say(t, "settings.autoMergeCompleteSets", "Auto-merge complete sets (YES and NO held together)")} />
      <ToggleRow path="global.sweepProtection" label={say(t, "settings.sweepProtection", "Sweep Protection (Beta)")} />
      <ToggleRow path="global.blockMarketErrors" label={say(t, "settings.blockMarketErrors", "Mute error messages")} />
      <SettingRow
        label={say(t, "settings.windowPlacement", "Window placement")}
        control={
          <Picker
            value={placement}
            options={[
              { value: "inactive", label: say(t, "settings.windowPlacements.inactive", "Inactive (auto-sort off)") },
              { value: "autoSort", label: say(t, "settings.windowPlacements.autoSort", "Auto-sort") },
              { value: "rememberLast", label: say(t, "settings.windowPlacements.rememberLast", "Remember last position") },
            ]}
            onChoose={(v) =>
              updateMultipleSettings([
                { path: "global.windowPlacement", value: v },
                { path: "global.sortInWindowOnOpen", value: v === "autoSort" },
              ])
            }
          />
        }
      />
      <ToggleRow path="global.alwaysPinLadders" label={say(t, "settings.alwaysPinLadders", "Always pin ladders")} />
      <ToggleRow path="global.betsPanel" label={say(t, "settings.betsPanel", "Bets panel in market windows")} />
      <ToggleRow path="global.enableAutoScroll" label={say(t, "settings.enableAutoScroll", "Auto-Center Ladder")} />
      <ToggleRow path="global.hideBalance" label={say(t, "settings.hideBalance", "Hide Details")} />
      <ToggleRow path="marketGlobal.exitPnlTakerPricing" label={say(t, "market.settings.exitPnlTakerPricing", "Exit P&L at the taker price")} />
      <ToggleRow path="marketGlobal.skipCloseWithPositionWarning" label={say(t, "market.settings.skipCloseWithPositionWarning", "Skip the close-with-position warning")} />
      <ToggleRow path="marketGlobal.dragToPlaceOnSeveralCells" label={say(t, "settings.dragToPlaceOnSeveralCells", "Drag to place on several cells")} />
      <div className="qv-eyebrow mt-2">{say(t, "settings.groups.marketTools", "Market tools")}</div>
      <ToggleRow path="tennis.matrixEnabled" label={say(t, "settings.tennisMatrix", "Tennis matrix (beta)")} />
    </div>
  );
}

const SOUND_ORDER = ["onMarketSuspended", "onMarketLive", "onMarketClosed", "onBetMatched", "onBetPartiallyMatched", "onBetPlaced", "onBetCancelled"] as const;
const SOUND_LABELS: Record<(typeof SOUND_EVENTS)[number], string> = {
  onMarketSuspended: "Market suspended",
  onMarketLive: "Market live",
  onMarketClosed: "Market closed",
  onBetMatched: "Order matched",
  onBetPartiallyMatched: "Order partially matched",
  onBetPlaced: "Order placed",
  onBetCancelled: "Order cancelled",
};

// The sound rows of the event records: on and volume. Choosing a sound and the custom-sound list
// belong to the sound catalogue and are shown by it.
function SoundsTab() {
  const { t } = useTranslation();
  const { settings, updateSettings } = useUserSettings();
  return (
    <div className="flex flex-col gap-1">
      <ToggleRow path="sound.active" label={say(t, "settings.soundActive", "Enable sounds")} />
      <div className="qv-eyebrow mt-2">{say(t, "settings.eventSounds", "Event Sounds")}</div>
      {SOUND_ORDER.map((name) => {
        const record = (getPath(settings, `sound.${name}`) ?? {}) as { on?: boolean; volume?: number };
        return (
          <SettingRow
            key={name}
            label={say(t, `settings.${name}`, SOUND_LABELS[name])}
            control={
              <span className="flex items-center gap-2">
                <input
                  type="range"
                  min={0}
                  max={100}
                  value={Number(record.volume ?? 15)}
                  aria-label={`${SOUND_LABELS[name]} volume`}
                  onChange={(e) => updateSettings(`sound.${name}.volume`, Number(e.target.value))}
                />
                <Switch checked={record.on !== false} label={SOUND_LABELS[name]} onChange={() => updateSettings(`sound.${name}.on`, null, true)} />
              </span>
            }
          />
        );
      })}
    </div>
  );
}

function HotkeysTab() {
  const { t } = useTranslation();
  const { settings } = useUserSettings();
  const off = (settings.shortcuts as Record<string, unknown>).active === false;
  const row = (name: string, key: string, text: string) => <ShortcutRow key={name} path={`shortcuts.${name}`} label={say(t, key, text)} disabled={off} />;
  return (
    <div className="flex flex-col gap-1">
      <ToggleRow path="shortcuts.active" label={say(t, "settings.shortcutsActive", "Enable shortcuts (This affects only the active market)")} />
      <div className="qv-eyebrow mt-2">{say(t, "settings.cancelOrders", "Cancel Orders")}</div>
      {row("cancelBackUnmatchedBets", "settings.cancelBackUnmatchedBets", 'Cancel all "Back" unmatched orders')}
      {row("cancelLayUnmatchedBets", "settings.cancelLayUnmatchedBets", 'Cancel all "Lay" unmatched orders')}
      {row("cancelAllPendingBets", "settings.cancelAllPendingBets", "Cancel all unmatched orders")}
      <div className="qv-eyebrow mt-2">{say(t, "settings.ladderControls", "Ladder Controls")}</div>
      {row("centerAllLadders", "settings.centerAllLadders", "Center all ladders")}
      {row("previousStakeValue", "settings.previousStakeValue", "Previous Stake")}
      {row("changeStakeValue", "settings.nextStakeValue", "Next Stake")}
      {row("setStakeModeStake", "settings.setStakeModeStake", "Stake mode: stake")}
      {row("setStakeModeLiability", "settings.setStakeModeLiability", "Stake mode: liability")}
      {row("setStakeModeExposure", "settings.setStakeModeExposure", "Stake mode: exposure")}
      {row("toggleLadderTickStructure", "settings.toggleLadderTickStructure", "Toggle Ladder Tick Structure (fine / 99)")}
      {row("toggleBetPanels", "settings.toggleBetPanels", "Toggle order panels")}
      {row("toggleRunnerCharts", "settings.toggleRunnerCharts", "Toggle runner charts")}
      {row("flattenMarket", "settings.flattenMarket", "Flatten market")}
    </div>
  );
}

const PRESET_SPORTS = [...SPORTS.filter((s) => PRESET_SHAPES[s.id]), { id: CRYPTO_SPORT_ID, name: "Crypto", icon: "₿" }];

function PresetCard({ sport, bucket, record, write }: { sport: string; bucket: string; record: PresetRecord | undefined; write: (r: PresetRecord | null) => void }) {
  const { t } = useTranslation();
  const shapeKey = SHAPE_LABEL_KEYS[bucket];
  const label = shapeKey ? say(t, `settings.presets.${shapeKey}`, SHAPE_LABELS[shapeKey] as string) : bucket;
  const slots = presetSlots(record, bucket);
  const slotName = (slot: number) => {
    const key = presetSlotLabelKey(sport, bucket, slot);
    return key ? say(t, `settings.presets.${key}`, SLOT_LABELS[key.slice(6)] as string) : `#${slot}`;
  };
  if (!record) {
    const setUp = () => write(presetFromSlots(slots));
    return (
      <div
        role="button"
        tabIndex={0}
        className="qv-panel flex items-center justify-between p-3"
        data-preset={bucket}
        onClick={setUp}
        onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && setUp()}
      >
        <span>{label}</span>
        <span aria-label={say(t, "settings.presets.setUp", "Set up")}>+</span>
      </div>
    );
  }
  const shown = slots.filter((s) => s.shown);
  const hidden = slots.filter((s) => !s.shown);
  const move = (i: number, by: number) => {
    const next = [...shown];
    [next[i], next[i + by]] = [next[i + by]!, next[i]!];
    write(presetFromSlots([...next, ...hidden]));
  };
  return (
    <div className="qv-panel flex flex-col gap-2 p-3" data-preset={bucket}>
      <div className="flex items-center justify-between">
        <span>{label}</span>
        <button type="button" className="qv-btn qv-btn--ghost" onClick={() => write(null)}>
          {say(t, "settings.presets.reset", "Reset")}
        </button>
      </div>
      <div className="flex flex-wrap gap-1">
        {shown.map((s, i) => (
          <span key={s.slot} className="qv-chip flex items-center gap-1" data-slot={s.slot}>
            <button type="button" className="qv-btn qv-btn--xs" disabled={i === 0} aria-label={say(t, "settings.presets.moveLeft", "Move left")} onClick={() => move(i, -1)}>‹</button>
            {slotName(s.slot)}
            <button type="button" className="qv-btn qv-btn--xs" disabled={i === shown.length - 1} aria-label={say(t, "settings.presets.moveRight", "Move right")} onClick={() => move(i, 1)}>›</button>
            <button
              type="button"
              className="qv-btn qv-btn--xs"
              disabled={shown.length === 1}
              aria-label={say(t, "settings.presets.remove", "Remove")}
              onClick={() => write(presetFromSlots([...shown.filter((x) => x.slot !== s.slot), ...hidden, { slot: s.slot, shown: false }]))}
            >
              ×
            </button>
          </span>
        ))}
        {hidden.map((s) => (
          <button
            key={s.slot}
            type="button"
            className="qv-btn qv-btn--ghost"
            onClick={() => write(presetFromSlots([...shown, { slot: s.slot, shown: true }, ...hidden.filter((x) => x.slot !== s.slot)]))}
          >
            {say(t, "settings.presets.add", "Add {{what}}", { what: slotName(s.slot) })}
          </button>
        ))}
      </div>
    </div>
  );
}

function PresetsTab() {
  const { t } = useTranslation();
  const { settings, updateSettings, updateMultipleSettings } = useUserSettings();
  const [lastSport, setLastSport] = useLocalStorage<string>(PRESETS_LAST_SPORT_KEY, PRESET_SPORTS[0]!.id);
  const sport = PRESET_SPORTS.some((s) => s.id === lastSport) ? lastSport : PRESET_SPORTS[0]!.id;
  const [narrow, setNarrow] = useState(() => window.innerWidth < 720);
  useEffect(() => {
    const on = () => setNarrow(window.innerWidth < 720);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  const bySport = ((settings.marketPresets as Record<string, unknown>)?.bySport ?? {}) as BySport;
  const count = (id: string) => Object.keys(bySport[id] ?? {}).length;
  const sportName = (s: { id: string; name: string }) => (s.id === CRYPTO_SPORT_ID ? say(t, "settings.presets.crypto", "Crypto") : s.name);
  const priceType = resolvePriceDisplayType(settings as never);
  const cryptoView = (settings.crypto as Record<string, unknown>)?.priceView === "standard" ? "standard" : "cents";
  return (
    <div className="flex flex-col gap-2">
      <ToggleRow path="marketPresets.enabled" label={say(t, "settings.presets.apply", "Apply market presets")} />
      <div className={narrow ? "flex flex-col gap-2" : "flex gap-3"}>
        {narrow ? (
          <Picker value={sport} options={PRESET_SPORTS.map((s) => ({ value: s.id, label: `${s.icon} ${sportName(s)}` }))} onChoose={setLastSport} />
        ) : (
          <div role="tablist" aria-orientation="vertical" className="flex w-44 flex-col gap-1">
            {PRESET_SPORTS.map((s) => (
              <button key={s.id} type="button" role="tab" aria-selected={s.id === sport} className={`qv-btn justify-between ${s.id === sport ? "qv-btn--on" : ""}`} onClick={() => setLastSport(s.id)}>
                <span>{s.icon} {sportName(s)}</span>
                {count(s.id) > 0 && <span className="qv-chip qv-chip--num">{count(s.id)}</span>}
              </button>
            ))}
          </div>
        )}
        <div className="flex flex-1 flex-col gap-2">
          {(PRESET_SHAPES[sport] ?? []).map((bucket) => (
            <PresetCard
              key={bucket}
              sport={sport}
              bucket={bucket}
              record={bySport[sport]?.[bucket]}
              write={(record) => updateSettings("marketPresets.bySport", updatePresetRecord(bySport, sport, bucket, record))}
            />
          ))}
          {sport === CRYPTO_SPORT_ID && (
            <SettingRow
              label={say(t, "settings.presets.priceView", "Price view")}
              description={say(t, "settings.presets.priceViewNote", "Crypto Up/Down ladders only. Standard is the format every other market uses.")}
              control={
                <Picker
                  value={cryptoView}
                  options={[
                    { value: "cents", label: `${say(t, "crypto.priceView.cents", "Cents")} · ${samplePriceText("cents")}` },
                    { value: "standard", label: `${say(t, "crypto.priceView.standard", "Standard ({{format}})", { format: priceType })} · ${samplePriceText(priceType)}` },
                  ]}
                  onChoose={(v) =>
                    updateMultipleSettings([
                      { path: "crypto.priceView", value: v },
                      { path: "crypto.priceViewChosen", value: true },
                    ])
                  }
                />
              }
            />
          )}
        </div>
      </div>
    </div>
  );
}

function RelayerTab() {
  return (
    <div className="flex flex-col gap-2" data-testid="relayer-tab">
      <RelayerSettingsCard />
    </div>
  );
}

// ---- the dialog ---------------------------------------------------------------------------------

export function SettingsDialog({ initialTab = "general" }: { initialTab?: SettingsTab }) {
  const { t } = useTranslation();
  const { closeModal } = useModal();
  const [tab, setTab] = useState<SettingsTab>(SETTINGS_TABS.includes(initialTab) ? initialTab : "general");
  const strip = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = strip.current?.querySelector<HTMLElement>(`[data-tab="${tab}"]`);
    const box = strip.current;
    if (!el || !box) return;
    const a = el.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    if (a.left < b.left || a.right > b.right) el.scrollIntoView?.({ behavior: "smooth", block: "nearest", inline: "nearest" });
  }, [tab]);
  const step = (by: number) => setTab(SETTINGS_TABS[(SETTINGS_TABS.indexOf(tab) + by + SETTINGS_TABS.length) % SETTINGS_TABS.length]!);
  return (
    <div className="qv-panel flex w-[min(760px,96vw)] flex-col gap-2 p-4" data-testid="settings-dialog">
      <div className="handle flex items-start justify-between">
        <div>
          <h2 className="text-base font-bold text-[var(--qv-t1)]">{say(t, "settings.settings", "Settings")}</h2>
          <p className="text-xs text-[color:var(--qv-t3)]">{say(t, "settings.customiseSubtitle", "Customize your trading experience")}</p>
        </div>
        <button type="button" className="qv-btn qv-btn--icon" aria-label={say(t, "settings.close", "Close")} onClick={closeModal}>
          ×
        </button>
      </div>
      <div className="flex items-center gap-1">
        <button type="button" className="qv-btn qv-btn--icon" aria-label={say(t, "settings.previousTab", "Previous tab")} onClick={() => step(-1)}>‹</button>
        <div ref={strip} role="tablist" className="flex flex-1 gap-1 overflow-x-auto">
          {SETTINGS_TABS.map((id) => (
            <button key={id} type="button" role="tab" data-tab={id} aria-selected={id === tab} className={`qv-btn ${id === tab ? "qv-btn--on" : ""}`} onClick={() => setTab(id)}>
              {say(t, TAB_TITLES[id][0], TAB_TITLES[id][1])}
            </button>
          ))}
        </div>
        <button type="button" className="qv-btn qv-btn--icon" aria-label={say(t, "settings.nextTab", "Next tab")} onClick={() => step(1)}>›</button>
      </div>
      <div className="overflow-y-auto pr-1" style={{ height: "calc(85vh - 130px)" }} data-settings-tab={tab}>
        {tab === "general" && <GeneralTab close={closeModal} />}
        {tab === "sounds" && <SoundsTab />}
        {tab === "hot-keys" && <HotkeysTab />}
        {tab === "presets" && <PresetsTab />}
        {tab === "relayer" && <RelayerTab />}
      </div>
    </div>
  );
}

export default SettingsDialog;
