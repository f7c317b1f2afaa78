// The full-window loader that any screen can raise while it works; one per window.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { loadingMessages } from "./i18n";
import { APP_LOGO_URL } from "./window-identity";

export interface LoadingState {
  loading: boolean;
  cover: boolean;
  text: string;
}

export interface LoadingOptions {
  cover?: boolean;
  text?: string;
}

export interface LoadingWrapperOptions extends LoadingOptions {
  shouldLoad?: boolean;
}

export interface LoadingValue {
  loading: LoadingState;
  startLoading: (options?: LoadingOptions) => void;
  stopLoading: () => void;
  loadingWrapper: (work: () => unknown, options?: LoadingWrapperOptions) => void;
}

const IDLE: LoadingState = { loading: false, cover: false, text: "" };

export const MESSAGE_ROTATION_MS = 2500;

export const LoadingContext = createContext<LoadingValue | null>(null);

export function LoadingProvider({ children }: { children?: ReactNode }) {
  const [loading, setLoading] = useState<LoadingState>(IDLE);
  const startLoading = useCallback((options: LoadingOptions = {}) => {
    setLoading({ loading: true, cover: options.cover ?? false, text: options.text ?? "" });
  }, []);
  const stopLoading = useCallback(() => setLoading(IDLE), []);
  const loadingWrapper = useCallback(
    (work: () => unknown, options: LoadingWrapperOptions = {}) => {
      const { shouldLoad, ...shown } = options;
      if (shouldLoad !== false) startLoading(shown);
      // The next turn of the event loop lets the loader paint before the work starts.
      setTimeout(() => {
        void (async () => {
          try {
            await work();
          } catch {
            // The work reports its own failures; the loader only has to go away.
          } finally {
            stopLoading();
          }
        })();
      }, 0);
    },
    [startLoading, stopLoading],
  );
  const value = useMemo(
    () => ({ loading, startLoading, stopLoading, loadingWrapper }),
    [loading, startLoading, stopLoading, loadingWrapper],
  );
  return <LoadingContext.Provider value={value}>{children}</LoadingContext.Provider>;
}

export function useLoading(): LoadingValue {
  const value = useContext(LoadingContext);
  if (!value) throw new Error("useLoading must be used within a LoadingProvider");
  return value;
}

function pick(list: readonly string[]): string {
  if (list.length === 0) return "";
  return list[Math.floor(Math.random() * list.length)] ?? "";
}

export function LoadingScreen({ text = "" }: { text?: string }) {
  const { t, i18n } = useTranslation();
  // The list is read once per overlay.
  const [messages] = useState(() => loadingMessages(i18n));
  const [message, setMessage] = useState(() => pick(messages));
  useEffect(() => {
    if (text) return undefined;
    const timer = setInterval(() => setMessage(pick(messages)), MESSAGE_ROTATION_MS);
    return () => clearInterval(timer);
  }, [text, messages]);
  return (
    <>
      <div className="fixed inset-0 z-[100] bg-primary-50/25" data-testid="loading-veil" />
      <div
        className="fixed inset-0 z-[101] flex flex-col items-center justify-center gap-4 backdrop-blur-sm"
        role="status"
        aria-live="polite"
      >
        <img
          src={APP_LOGO_URL}
          alt="logo"
          className="h-32 w-32 object-contain motion-safe:animate-[spin_3s_linear_infinite]"
        />
        <h2 className="text-center text-2xl font-bold text-white drop-shadow-lg">{t("shared.loading")}</h2>
        <p className="text-center text-white drop-shadow" data-testid="loading-message">
          {text || message}
        </p>
      </div>
    </>
  );
}

export function LoadingCover() {
  const { t } = useTranslation();
  return (
    <div
      className="fixed inset-0 z-[101] flex flex-col items-center justify-center gap-4 bg-primary-700"
      role="status"
      data-testid="loading-cover"
    >
      <img src={APP_LOGO_URL} alt="quorvellan logo" className="h-32 w-32 object-contain" />
      <h2 className="text-center text-white">{t("shared.loading")}</h2>
      <p className="w-1/3 text-center text-white">{t("shared.loadingSeconds")}</p>
    </div>
  );
}

export function LoadingOverlay() {
  const { loading } = useLoading();
  if (!loading.loading) return null;
  return loading.cover ? <LoadingCover /> : <LoadingScreen text={loading.text} />;
}
