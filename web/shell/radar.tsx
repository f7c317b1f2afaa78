// Entry script of the match-statistics page. It carries no translation tables: the window that
// opens it passes the language in the page address.
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { installShortcutBlocker, mapOsType } from "../platform/build-settings";
import { availableMonitors, currentWindow, getAllWindows, hasNativeBridge, logicalPosition, logicalSize, osType } from "../platform/shell";
import { placeStatsWindow, RadarPage, readSortInWindowOnOpen, type WindowControls } from "../market/radar-page";
import { installRejectionFilter } from "./rejections";

document.addEventListener("contextmenu", (e) => e.preventDefault());
installShortcutBlocker();
installRejectionFilter();

function readStoredSettings(): string | null {
  try {
    return window.localStorage.getItem("settings");
  } catch {
    return null;
  }
}

function Page() {
  const [title, setTitle] = useState("Radar");
  const [controls, setControls] = useState<WindowControls | undefined>(undefined);
  useEffect(() => {
    if (!hasNativeBridge()) return;
    const win = currentWindow();
    void win.title().then((t) => t && setTitle(t), () => undefined);
    void osType().then(
      (os) => {
        const isMac = mapOsType(os) === "Darwin";
        if (!isMac) void win.setDecorations(false).catch(() => undefined);
        setControls({
          isMac,
          minimize: () => void win.minimize().catch(() => undefined),
          toggleMaximize: () => void win.toggleMaximize().catch(() => undefined),
          close: () => void win.close().catch(() => undefined),
          isMaximized: () => win.isMaximized(),
          startDragging: () => void win.startDragging().catch(() => undefined),
        });
      },
      () => undefined,
    );
    void placeStatsWindow({
      ownLabel: win.label,
      sortInWindowOnOpen: readSortInWindowOnOpen(readStoredSettings()),
      monitor: async () => {
        const m = (await win.currentMonitor()) ?? (await availableMonitors())[0] ?? null;
        return m && { x: m.position.x, y: m.position.y, width: m.size.width, height: m.size.height, scale: m.scaleFactor };
      },
      windows: async () => {
        const all = await getAllWindows();
        return Promise.all(
          all.map(async (w) => {
            const [pos, size, minimized] = await Promise.all([w.outerPosition(), w.outerSize(), w.isMinimized()]);
            return { label: w.label, minimized, x: pos.x, y: pos.y, width: size.width, height: size.height };
          }),
        );
      },
      ownWidth: async () => (await win.outerSize()).width,
      setHeight: async (h) => {
        const size = await win.innerSize();
        const scale = await win.scaleFactor();
        await win.setSize(logicalSize(size.width / (scale || 1), h));
      },
      setPosition: (x, y) => win.setPosition(logicalPosition(x, y)),
      log: (message, error) => console.error(message, error ?? ""),
    });
  }, []);
  return <RadarPage search={window.location.search} title={title} controls={controls} />;
}

const element = document.getElementById("radar-root");
if (element) createRoot(element).render(<StrictMode><Page /></StrictMode>);
