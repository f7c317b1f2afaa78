// Toast defaults and the page-wide mute of market error toasts.
import { createContext, useContext, useLayoutEffect } from "react";
import { toast as toastLibrary, type ToastContainerProps } from "react-toastify";

export const TOAST_DEFAULTS: Readonly<ToastContainerProps> = Object.freeze({
  position: "bottom-right",
  autoClose: 1500,
  limit: 1,
  theme: "dark",
  hideProgressBar: true,
  pauseOnFocusLoss: false,
  pauseOnHover: true,
  closeOnClick: true,
});

// While set, error toasts and the information toasts shown through toastInfo stay hidden.
let quietToasts = false;

export function isQuietToasts(): boolean {
  return quietToasts;
}

export function setQuietToasts(quiet: boolean): void {
  quietToasts = quiet;
}

interface ToastLike {
  info: (...args: never[]) => unknown;
  error: (...args: never[]) => unknown;
}

export function toastInfo<T extends ToastLike>(toast: T, ...args: Parameters<T["info"]>): void {
  if (quietToasts) return;
  (toast.info as (...a: unknown[]) => unknown)(...args);
}

let errorWrapped = false;

// Replaces the library's error function once per page with one that drops calls while muted.
// Returns whether the replacement is in place, so a later mount can try again after a failure.
export function wrapToastErrors(toast: ToastLike = toastLibrary): boolean {
  if (errorWrapped) return true;
  try {
    const original = toast.error.bind(toast) as (...args: unknown[]) => unknown;
    const muted = (...args: unknown[]) => (quietToasts ? undefined : original(...args));
    (toast as { error: unknown }).error = muted;
    if (toast.error !== muted) return false;
    errorWrapped = true;
    return true;
  } catch {
    return false;
  }
}

// The user setting that mutes market errors; the settings store provides it once it is mounted.
export const BlockMarketErrorsContext = createContext<boolean>(false);

export function MarketErrorToastMute(): null {
  const blockMarketErrors = useContext(BlockMarketErrorsContext);
  useLayoutEffect(() => {
    wrapToastErrors();
  }, []);
  useLayoutEffect(() => {
    setQuietToasts(blockMarketErrors === true);
  }, [blockMarketErrors]);
  return null;
}
