// Plays, in market windows, the sounds of the actions the market-data pipeline reports, with the
// latest settings and sound service; each batch is taken and cleared as it arrives.
import { useContext, useEffect, useRef } from "react";
import { useServices } from "../ladder/services-hub";
import { ActionsContext, ActionsFnContext } from "../live/window-context";
import { useUserSettings } from "../shell/user-settings";
import { playActionSounds, type PipelineAction } from "./action-sounds";

export function ActionSoundsPlayer() {
  const { settings } = useUserSettings();
  const { soundService } = useServices();
  const actions = useContext(ActionsContext);
  const fns = useContext(ActionsFnContext);
  const latest = useRef({ settings, soundService });
  latest.current = { settings, soundService };
  useEffect(() => {
    if (!actions || actions.length === 0) return;
    const batch = [...actions] as PipelineAction[];
    fns?.clearActions();
    playActionSounds(batch, latest.current.settings, latest.current.soundService);
  }, [actions, fns]);
  return null;
}
