// Arranges this window once after its page has started, by the user's placement setting.
import { useEffect } from "react";
import { currentWindow, hasNativeBridge } from "../platform/shell";
import { arrangeWindowOnOpen } from "./window-arrange";
import { resolveWindowPlacement } from "./window-placement";
import { useUserSettings } from "./user-settings";
import { WINDOW_LABEL } from "./window-identity";

let arranged = false;

export function WindowPlacementOnOpen() {
  const { settings } = useUserSettings();
  useEffect(() => {
    if (arranged || !hasNativeBridge() || WINDOW_LABEL === "main") return;
    arranged = true;
    void arrangeWindowOnOpen(currentWindow(), resolveWindowPlacement(settings), window.innerWidth).catch(() => {});
    // Once per page, with the settings the page started with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return null;
}
