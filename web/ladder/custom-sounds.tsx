// The window's list of the user's custom sounds, kept in step with every other window through the
// "custom-sounds-changed" event.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { currentLabel, emit, invoke, listen } from "../platform/shell";
import { addCustomSoundFile, browserMediaProbes, listCustomSounds, removeCustomSound, type CustomSound, type CustomSoundDeps } from "./sounds";

export const CUSTOM_SOUNDS_CHANGED = "custom-sounds-changed";

export interface CustomSoundsValue {
  sounds: CustomSound[];
  add(file: File | null | undefined): Promise<CustomSound | null>;
  remove(id: string): Promise<void>;
  refresh(): Promise<void>;
}

const OUTSIDE: CustomSoundsValue = Object.freeze({
  sounds: [],
  add: async () => null,
  remove: async () => {},
  refresh: async () => {},
});

export const CustomSoundsContext = createContext<CustomSoundsValue | null>(null);

let ownLabel: string | undefined;
function labelOnce(): string {
  if (ownLabel === undefined) {
    try {
      ownLabel = currentLabel();
    } catch {
      ownLabel = "";
    }
  }
  return ownLabel;
}

const defaultDeps = (): CustomSoundDeps => ({ invoke: (c, a) => invoke(c, a), ...browserMediaProbes() });

export function CustomSoundsProvider({ children, deps }: { children?: ReactNode; deps?: CustomSoundDeps }) {
  const depsRef = useRef<CustomSoundDeps>(deps ?? defaultDeps());
  const [sounds, setSounds] = useState<CustomSound[]>([]);
  const live = useRef(true);

  const refresh = useCallback(async () => {
    const list = await listCustomSounds(depsRef.current);
    if (live.current) setSounds(list);
  }, []);

  const announce = () => void emit(CUSTOM_SOUNDS_CHANGED, { origin: labelOnce() }).catch(() => {});

  const add = useCallback(
    async (file: File | null | undefined) => {
      const record = await addCustomSoundFile(file, depsRef.current);
      await refresh();
      announce();
      return record;
    },
    [refresh],
  );
  const remove = useCallback(
    async (id: string) => {
      await removeCustomSound(id, depsRef.current);
      await refresh();
      announce();
    },
    [refresh],
  );

  useEffect(() => {
    live.current = true;
    void refresh();
    let stop: (() => void) | undefined;
    let gone = false;
    listen<unknown>(CUSTOM_SOUNDS_CHANGED, ({ payload }) => {
      let origin: unknown;
      try {
        origin = (typeof payload === "string" ? JSON.parse(payload) : (payload as { origin?: unknown }))?.origin;
      } catch {
        origin = undefined;
      }
      if (origin !== undefined && origin === labelOnce()) return;
      void refresh();
    })
      .then((s) => (gone ? s() : (stop = s)))
      .catch(() => {});
    return () => {
      live.current = false;
      gone = true;
      stop?.();
    };
  }, [refresh]);

  const value = useMemo(() => ({ sounds, add, remove, refresh }), [sounds, add, remove, refresh]);
  return <CustomSoundsContext.Provider value={value}>{children}</CustomSoundsContext.Provider>;
}

export function useCustomSounds(): CustomSoundsValue {
  return useContext(CustomSoundsContext) ?? OUTSIDE;
}
