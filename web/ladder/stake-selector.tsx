// The stake buttons of a ladder, and with `editable` the stake rail editor of the settings.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useBetStakes } from "./stake-store";
import { MAX_STAKE_PRESETS, MAX_STAKE_VALUE, parseStakeInput, type StakeSelection } from "./stakes";

function commitTyped(text: string): number | undefined {
  const t = text.trim().replace(/,/g, ".");
  const n = t === "" ? 0 : Number(t);
  if (!Number.isFinite(n) || n < 0) return undefined;
  return Math.min(Math.abs(n), MAX_STAKE_VALUE);
}

export function StakeSelector({
  selectedBetStake,
  setSelectedBetStake,
  editable = false,
  leading,
}: {
  selectedBetStake?: StakeSelection | null;
  setSelectedBetStake?: (stake: StakeSelection) => void;
  editable?: boolean;
  leading?: ReactNode;
}) {
  return editable ? <StakeRail /> : <StakeButtons selected={selectedBetStake} select={setSelectedBetStake} leading={leading} />;
}

function StakeButtons({ selected, select, leading }: { selected?: StakeSelection | null; select?: (s: StakeSelection) => void; leading?: ReactNode }) {
  const { betStakeValues, updateStakeValue } = useBetStakes();
  const [editing, setEditing] = useState<number | null>(null);
  const [text, setText] = useState("");
  const longest = Math.max(1, ...betStakeValues.map((s) => String(s.value).length));
  const minWidth = Math.max(30, 8 * longest + 6);
  const commit = (id: number) => {
    const value = commitTyped(text);
    setEditing(null);
    if (value === undefined) return;
    updateStakeValue(id, value);
    if (selected && selected.id === id) select?.({ id, value });
  };
  return (
    <div className="flex flex-wrap gap-1" data-testid="stake-buttons">
      {leading}
      {betStakeValues.map((s) =>
        editing === s.id ? (
          <input
            key={s.id}
            className="qv-input"
            style={{ minWidth }}
            autoFocus
            value={text}
            onFocus={(e) => e.currentTarget.select()}
            onChange={(e) => setText(e.target.value)}
            onBlur={() => commit(s.id)}
            onKeyDown={(e) => {
              if (e.keyCode === 13) commit(s.id);
              else if (e.keyCode === 27) setEditing(null);
            }}
          />
        ) : (
          <button
            key={s.id}
            type="button"
            className={`qv-btn ${selected?.id === s.id ? "qv-btn--on" : ""}`}
            style={{ minWidth }}
            aria-pressed={selected?.id === s.id}
            onClick={() => select?.(s)}
            onDoubleClick={() => {
              setText(String(s.value));
              setEditing(s.id);
            }}
          >
            {s.value}
          </button>
        ),
      )}
    </div>
  );
}

function StakeRail() {
  const { t } = useTranslation();
  const { betStakeValues, updateStakeValue, addStake, removeStake } = useBetStakes();
  const [editing, setEditing] = useState<number | null>(null);
  const [text, setText] = useState("");
  const cells = useRef(new Map<number, HTMLButtonElement | null>());
  const focusAfter = useRef<number | null>(null);
  const openAfterAdd = useRef(false);

  useEffect(() => {
    if (focusAfter.current !== null) {
      cells.current.get(focusAfter.current)?.focus();
      focusAfter.current = null;
    }
    if (openAfterAdd.current) {
      openAfterAdd.current = false;
      const last = betStakeValues[betStakeValues.length - 1];
      if (last) {
        setText(String(last.value));
        setEditing(last.id);
      }
    }
  });

  const save = (id: number, keepFocus: boolean) => {
    const value = parseStakeInput(text);
    const current = betStakeValues.find((s) => s.id === id)?.value;
    if (value !== undefined && value !== current) updateStakeValue(id, value);
    setEditing(null);
    if (keepFocus) focusAfter.current = id;
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>, id: number) => {
    if (e.key === "Enter") save(id, true);
    else if (e.key === "Escape") {
      e.stopPropagation();
      setEditing(null);
      focusAfter.current = id;
    }
  };
  const count = betStakeValues.length;
  return (
    <div data-testid="stake-rail">
      <div className="flex items-center justify-between text-xs text-[color:var(--qv-t3)]">
        <span>{t("settings.stakeRail.help", { defaultValue: "Your ladder's stake buttons, exactly as they appear there. Click one to change it." })}</span>
        <span aria-label={t("settings.stakeRail.count", { n: count, max: MAX_STAKE_PRESETS, defaultValue: "{{n}} of {{max}} stake buttons" })}>
          {count}/{MAX_STAKE_PRESETS}
        </span>
      </div>
      <div className="mt-1 grid gap-1" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(56px, 1fr))" }}>
        {betStakeValues.map((s, i) => (
          <div key={s.id} className="relative flex">
            {editing === s.id ? (
              <input
                className="qv-input w-full"
                autoFocus
                value={text}
                data-stake-id={s.id}
                onFocus={(e) => e.currentTarget.select()}
                onChange={(e) => setText(e.target.value)}
                onBlur={() => save(s.id, false)}
                onKeyDown={(e) => onKey(e, s.id)}
              />
            ) : (
              <button
                type="button"
                className="qv-btn w-full"
                data-stake-id={s.id}
                ref={(el) => void cells.current.set(s.id, el)}
                onClick={() => {
                  setText(String(s.value));
                  setEditing(s.id);
                }}
              >
                {s.value}
              </button>
            )}
            {count > 1 && (
              <button
                type="button"
                className="qv-btn qv-btn--icon qv-btn--xs absolute -top-1 -right-1"
                aria-label={t("settings.stakeRail.remove", { value: s.value, defaultValue: "Remove stake {{value}}" })}
                onClick={() => {
                  const neighbour = betStakeValues[i + 1] ?? betStakeValues[i - 1];
                  removeStake(s.id);
                  if (neighbour) focusAfter.current = neighbour.id > s.id ? neighbour.id - 1 : neighbour.id;
                }}
              >
                ×
              </button>
            )}
          </div>
        ))}
        {count < MAX_STAKE_PRESETS && (
          <button
            type="button"
            className="qv-btn qv-btn--ghost"
            onClick={() => {
              addStake();
              openAfterAdd.current = true;
            }}
          >
            {t("settings.stakeRail.add", { defaultValue: "Add stake" })}
          </button>
        )}
      </div>
    </div>
  );
}
