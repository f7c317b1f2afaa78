// A price field that takes only odds texts: listed values, or a shape on the way to one while the
// user types. Arrows step through the list, suggestions complete the text, and leaving the field
// snaps it down to the nearest listed value.
import { useEffect, useRef, useState } from "react";
import { acceptsKeystroke, snapOddsDown, stepLimits, stepOdds, suggestionsFor } from "./market-grid";

const SUGGESTIONS_SHOWN = 8;

export interface OddsInputProps {
  acceptableValues: readonly string[];
  value: string;
  setValue: (text: string) => void;
}

export function OddsInput({ acceptableValues, value, setValue }: OddsInputProps) {
  const ref = useRef<HTMLInputElement>(null);
  const [suggestions, setSuggestions] = useState<string[]>([]);
  useEffect(() => ref.current?.focus(), []);
  const listed = acceptableValues.includes(value);
  const { atTop, atBottom } = stepLimits(value, acceptableValues);
  const take = (text: string) => {
    setValue(text);
    setSuggestions([]);
  };
  return (
    <span className="pm-odds-input" style={{ position: "relative", display: "inline-flex", alignItems: "center", gap: 1 }}>
      <input
        ref={ref}
        value={value}
        inputMode="decimal"
        autoCorrect="off"
        spellCheck={false}
        aria-invalid={!listed}
        style={{ width: "7ch", outline: listed ? undefined : "1px solid #ef4444" }}
        onChange={(e) => {
          const text = e.target.value;
          if (!acceptsKeystroke(text, acceptableValues)) return;
          setValue(text);
          setSuggestions(suggestionsFor(text, acceptableValues));
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowUp") {
            e.preventDefault();
            take(stepOdds(value, acceptableValues, "up"));
          } else if (e.key === "ArrowDown") {
            e.preventDefault();
            take(suggestions.length ? suggestions[0]! : stepOdds(value, acceptableValues, "down"));
          } else if (e.key === "Tab") setSuggestions([]);
        }}
        onBlur={() => {
          setSuggestions([]);
          const snapped = snapOddsDown(value, acceptableValues);
          if (snapped !== value) setValue(snapped);
        }}
      />
      <span style={{ display: "inline-flex", flexDirection: "column", lineHeight: 1 }}>
        <button type="button" className="pm-odds-step" disabled={atTop} onMouseDown={(e) => e.preventDefault()} onClick={() => take(stepOdds(value, acceptableValues, "up"))} style={{ fontSize: 8, padding: 0 }}>
          ⬆️
        </button>
        <button type="button" className="pm-odds-step" disabled={atBottom} onMouseDown={(e) => e.preventDefault()} onClick={() => take(stepOdds(value, acceptableValues, "down"))} style={{ fontSize: 8, padding: 0 }}>
          ⬇️
        </button>
      </span>
      {suggestions.length > 0 && (
        <ul className="pm-odds-suggestions" role="listbox" style={{ position: "absolute", top: "100%", left: 0, zIndex: 20, margin: 0, padding: 0, listStyle: "none", background: "#1c1917", border: "1px solid #44403c", maxHeight: 160, overflowY: "auto" }}>
          {suggestions.slice(0, SUGGESTIONS_SHOWN).map((s) => (
            <li key={s} role="option" aria-selected={false} style={{ padding: "0 4px", cursor: "pointer" }} onMouseDown={(e) => e.preventDefault()} onClick={() => take(s)}>
              {s}
            </li>
          ))}
        </ul>
      )}
    </span>
  );
}
