// The title bar every window of the application page draws in place of the system's: it moves the
// window when dragged, shows the icon and title, carries the current screen's actions and, except
// on macOS, the window buttons. The main window's close button asks before closing everything.
import { createContext, memo, useCallback, useContext, useEffect, useMemo, useState, type ComponentType, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { currentWindow, getOsType, hasNativeBridge, listen, type CurrentWindow } from "../platform/build-settings";
import { APP_LOGO_URL, TITLE_BAR_LOGO_URL } from "./window-identity";
import { isMainWindowLabel, isMarketViewLabel } from "./constants";
import { useMainWindow } from "./main-window";
import { closeAllWindows, closeWindowGracefully, SHOW_CLOSE_CONFIRMATION_EVENT } from "./window-close";

export const TITLE_BAR_HEIGHT_PX = 30;
export const COLLAPSE_ACTION_ID = "toggle-market-collapse";
const DEFAULT_TITLE = "Quorvellan";
const BUTTON_PX = 20;
const BUTTON_GAP_PX = 2;
const CLOSE_PX = 30;

export interface TitleBarAction {
  id: string;
  onClick?: () => void;
  icon?: ComponentType<{ className?: string }> | string;
  iconClassName?: string;
  label?: string;
  name?: string;
  className?: string;
  disabled?: boolean;
  order?: number;
}

export interface TitleBarValue {
  title: string;
  setTitle: (title: string) => void;
  actions: TitleBarAction[];
  setActions: (actions: TitleBarAction[]) => void;
  addAction: (action: TitleBarAction) => void;
  removeAction: (id: string) => void;
  clearActions: () => void;
}

const noop = () => {};
const OUTSIDE: TitleBarValue = Object.freeze({
  title: DEFAULT_TITLE,
  setTitle: noop,
  actions: [],
  setActions: noop,
  addAction: noop,
  removeAction: noop,
  clearActions: noop,
});

const TitleBarContext = createContext<TitleBarValue | null>(null);
// The title bar's setters alone: stable for the window's life, so that a page which only adds its
// buttons does not render whenever a button or the title changes.
export type TitleBarActionsValue = Pick<TitleBarValue, "setTitle" | "setActions" | "addAction" | "removeAction" | "clearActions">;
const TitleBarActionsContext = createContext<TitleBarActionsValue | null>(null);

export function TitleBarProvider({ children }: { children?: ReactNode }) {
  const [title, setTitle] = useState(DEFAULT_TITLE);
  const [actions, setActions] = useState<TitleBarAction[]>([]);
  const addAction = useCallback(
    (action: TitleBarAction) =>
      setActions((list) => {
        const at = list.findIndex((a) => a.id === action.id);
        if (at < 0) return [...list, action];
        const next = [...list];
        next[at] = action;
        return next;
      }),
    [],
  );
  const removeAction = useCallback((id: string) => setActions((list) => list.filter((a) => a.id !== id)), []);
  const clearActions = useCallback(() => setActions([]), []);
  const value = useMemo(() => ({ title, setTitle, actions, setActions, addAction, removeAction, clearActions }), [title, actions, addAction, removeAction, clearActions]);
  const setters = useMemo(() => ({ setTitle, setActions, addAction, removeAction, clearActions }), [addAction, removeAction, clearActions]);
  return (
    <TitleBarActionsContext.Provider value={setters}>
      <TitleBarContext.Provider value={value}>{children}</TitleBarContext.Provider>
    </TitleBarActionsContext.Provider>
  );
}

export function useTitleBar(): TitleBarValue {
  return useContext(TitleBarContext) ?? OUTSIDE;
}

export function useTitleBarActions(): TitleBarActionsValue {
  return useContext(TitleBarActionsContext) ?? OUTSIDE;
}

// Ordinary actions by `order` (missing as 0); the collapse action is drawn in its own place.
export function orderedActions(actions: readonly TitleBarAction[]): { collapse: TitleBarAction | null; others: TitleBarAction[] } {
  const collapse = actions.find((a) => a.id === COLLAPSE_ACTION_ID) ?? null;
  const others = actions
    .filter((a) => a.id !== COLLAPSE_ACTION_ID)
    .map((a, i) => ({ a, i }))
    .sort((x, y) => (x.a.order ?? 0) - (y.a.order ?? 0) || x.i - y.i)
    .map(({ a }) => a);
  return { collapse, others };
}

// Width the window buttons take at the right end: none on macOS or when hidden.
export function windowButtonsWidth(isMain: boolean, shown: boolean): number {
  return shown ? (1 + (isMain ? 1 : 0)) * (BUTTON_PX + BUTTON_GAP_PX) + CLOSE_PX : 0;
}

function ActionIcon({ icon, className }: { icon: TitleBarAction["icon"]; className?: string }) {
  if (!icon) return null;
  if (typeof icon === "string") return <span className={`text-[10px] leading-none ${className ?? ""}`}>{icon}</span>;
  const Icon = icon;
  return <Icon className={`h-3 w-3 ${className ?? ""}`} />;
}

export const TitleBarActionButton = memo(function TitleBarActionButton({ onClick, icon, iconClassName, label, name, className = "", disabled }: Omit<TitleBarAction, "id" | "order">) {
  const tip = name ?? label;
  const filled = className.includes("bg-");
  return (
    <button
      type="button"
      className={`qv-btn qv-btn--xs ${label ? "" : "qv-btn--icon"} inline-flex items-center gap-1 ${filled ? "text-[var(--qv-t1)] hover:text-white" : ""} ${className}`}
      title={tip}
      aria-label={label ? undefined : tip}
      disabled={disabled}
      onClick={disabled ? undefined : onClick}
    >
      <ActionIcon icon={icon} className={iconClassName} />
      {label ? <span className="text-[10px] font-medium">{label}</span> : null}
    </button>
  );
});

const GLYPHS: Record<string, ReactNode> = {
  minimize: <rect x="1" y="5" width="8" height="1" fill="currentColor" />,
  maximize: <rect x="1.5" y="1.5" width="7" height="7" fill="none" stroke="currentColor" />,
  restore: (
    <>
      <rect x="1.5" y="3.5" width="5" height="5" fill="none" stroke="currentColor" />
      <path d="M3.5 3.5V1.5h5v5h-2" fill="none" stroke="currentColor" />
    </>
  ),
  close: <path d="M1.5 1.5l7 7M8.5 1.5l-7 7" stroke="currentColor" />,
};

export function WindowControlButton({ type, label, onClick, glyph }: { type: "minimize" | "maximize" | "close"; label: string; onClick: () => void; glyph?: "restore" }) {
  const close = type === "close";
  return (
    <button
      type="button"
      data-window-control={type}
      title={label}
      aria-label={label}
      onClick={onClick}
      className={
        close
          ? "flex h-[30px] w-[30px] items-center justify-center text-[var(--qv-t2)] hover:bg-[var(--qv-danger)] hover:text-white"
          : "flex h-5 w-5 items-center justify-center rounded text-[var(--qv-t2)] hover:bg-[var(--qv-s3)]"
      }
    >
      <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
        {GLYPHS[glyph ?? type]}
      </svg>
    </button>
  );
}

export function CloseConfirmationModal({ isOpen, busy = false, onConfirm, onCancel }: { isOpen: boolean; busy?: boolean; onConfirm: () => void; onCancel: () => void }) {
  if (!isOpen) return null;
  return (
    <div
      className="fixed inset-0 z-[100001] flex items-center justify-center bg-black/60 backdrop-blur-sm"
      data-testid="close-confirmation"
      onClick={(e) => {
        if (e.target === e.currentTarget && !busy) onCancel();
      }}
    >
      <div role="dialog" aria-modal="true" aria-labelledby="close-confirmation-title" className="w-80 rounded-lg bg-[var(--qv-s1)] p-5 text-center text-[var(--qv-t1)] shadow-xl">
        <img src={APP_LOGO_URL} alt="" className="mx-auto mb-2 h-10 w-10" />
        <h2 id="close-confirmation-title" className="mb-2 text-base font-bold">
          Close Quorvellan
        </h2>
        <p className="text-sm">Are you sure you want to close Quorvellan?</p>
        {busy ? <p className="mt-1 text-xs text-[var(--qv-t2)]">Closing windows — this can take a few seconds.</p> : null}
        <div className="mt-4 flex justify-center gap-2">
          <button type="button" className="qv-btn qv-btn--md" disabled={busy} onClick={onCancel}>
            No
          </button>
          <button type="button" className="qv-btn qv-btn--md qv-btn--danger" disabled={busy} onClick={onConfirm} data-testid="confirm-close">
            {busy ? "Closing…" : "Yes, Close"}
          </button>
        </div>
      </div>
    </div>
  );
}

function lookUpWindow(): CurrentWindow | null {
  try {
    return hasNativeBridge() ? currentWindow() : null;
  } catch {
    return null;
  }
}

// Presses on the bar itself (not on its buttons or the resize strip) start a native move:
// WebKitGTK does not honour CSS drag regions.
function startDrag(win: CurrentWindow | null, e: MouseEvent) {
  if (!win || e.button !== 0) return;
  const target = e.target as HTMLElement | null;
  if (target?.closest("button, input, a, select, [data-no-drag]")) return;
  e.preventDefault();
  win.startDragging().catch((error) => console.error("Error starting window drag:", error));
}

export function TitleBar({ title: fallbackTitle, showWindowControls = true }: { title?: string; showWindowControls?: boolean }) {
  const { t } = useTranslation();
  const { title, actions } = useTitleBar();
  const { currentWindow: label, isMarketUndockWindow } = useMainWindow();
  const win = useMemo(lookUpWindow, []);
  const [osType, setOsType] = useState<string | null>(null);
  const [maximized, setMaximized] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const isMain = isMainWindowLabel(label);
  const mac = osType === "Darwin";

  useEffect(() => {
    if (!win) return;
    let gone = false;
    let stop: (() => void) | undefined;
    getOsType()
      .then((type) => {
        if (gone) return;
        setOsType(type);
        if (type !== "Darwin") win.setDecorations(false).catch((e) => console.error("Error switching the system decorations off:", e));
      })
      .catch(() => {});
    const read = () =>
      win
        .isMaximized()
        .then((m) => !gone && setMaximized(m))
        .catch((e) => console.error("Error checking maximized state:", e));
    void read();
    win
      .onResized(() => void read())
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [win]);

  useEffect(() => {
    if (!isMain || !hasNativeBridge()) return;
    let gone = false;
    let stop: (() => void) | undefined;
    listen(SHOW_CLOSE_CONFIRMATION_EVENT, () => setConfirming(true))
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [isMain]);

  const onClose = () => {
    if (isMain) return setConfirming(true);
    if (!win) return;
    const done = isMarketViewLabel(label) || label.includes("::::") ? win.close() : closeWindowGracefully(win);
    done.catch((e) => console.error("Error closing window:", e));
  };

  const controls = showWindowControls && !mac;
  const reserved = windowButtonsWidth(isMain, controls);
  const { collapse, others } = orderedActions(actions);
  const shownTitle = title || fallbackTitle || DEFAULT_TITLE;

  return (
    <>
      <div
        className="titlebar fixed inset-x-0 top-0 z-[9999] flex select-none items-center bg-[var(--qv-s1)] text-[var(--qv-t1)]"
        style={{ height: TITLE_BAR_HEIGHT_PX }}
        data-testid="title-bar"
        onMouseDown={(e) => startDrag(win, e)}
      >
        {!mac ? (
          <div data-no-drag className="absolute left-0 top-0 h-1 cursor-ns-resize" style={{ right: reserved }} data-testid="resize-strip" />
        ) : null}
        {!mac && collapse ? <TitleBarActionButton {...collapse} /> : null}
        <div className="flex min-w-0 items-center gap-1.5 px-1.5" style={mac ? { paddingLeft: 70 } : undefined}>
          {isMarketUndockWindow ? null : <img src={TITLE_BAR_LOGO_URL} alt="" className="h-5 w-5 shrink-0" draggable={false} />}
          <span className="truncate text-xs" title={shownTitle} data-testid="title-bar-title">
            {shownTitle}
          </span>
        </div>
        <div className="flex min-w-0 flex-1 items-center justify-end gap-0.5 pr-[3px]" data-testid="title-bar-actions">
          {others.map(({ id, order: _order, ...a }) => (
            <TitleBarActionButton key={id} {...a} />
          ))}
        </div>
        {mac && collapse ? <TitleBarActionButton {...collapse} /> : null}
        {controls ? (
          <div className="flex items-center gap-0.5">
            <WindowControlButton type="minimize" label={t("titlebar.minimize")} onClick={() => void win?.minimize().catch((e) => console.error("Error minimizing window:", e))} />
            {isMain ? (
              <WindowControlButton
                type="maximize"
                glyph={maximized ? "restore" : undefined}
                label={t(maximized ? "titlebar.restore" : "titlebar.maximize")}
                onClick={() => void win?.toggleMaximize().catch((e) => console.error("Error toggling maximize:", e))}
              />
            ) : null}
            <WindowControlButton type="close" label={t("titlebar.close")} onClick={onClose} />
          </div>
        ) : null}
      </div>
      {isMain ? (
        <CloseConfirmationModal
          isOpen={confirming}
          busy={busy}
          onCancel={() => setConfirming(false)}
          onConfirm={() => void closeAllWindows({ onBusy: setBusy })}
        />
      ) : null}
    </>
  );
}

export function AppTitleBar() {
  return <TitleBar title="Quorvellan Polymarket" />;
}
