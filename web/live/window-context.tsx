// The small providers of a window's context stack: which market the window is about, the worker
// actions of the folds, the global search text and the (empty) navigation context; and
// `ComposeProviders`, which nests a list of providers.
import { createContext, useCallback, useContext, useMemo, useState, type ComponentType, type ReactNode } from "react";
import { decodeWindowLabelId, isMainWindowLabel } from "../shell/constants";
import { WINDOW_LABEL } from "../shell/window-identity";
import type { WorkerAction } from "./worker-core";

// ---- current market ----------------------------------------------------------------------------------

export function currentMarketIdOfLabel(label: string): string | null {
  if (!label || isMainWindowLabel(label) || label.includes("marketChartsView")) return null;
  const sub = label.indexOf("::::");
  if (sub >= 0) return decodeWindowLabelId(label.slice(0, sub)) || null;
  const view = label.indexOf(":::marketView");
  if (view >= 0) return decodeWindowLabelId(label.slice(0, view)) || null;
  return decodeWindowLabelId(label);
}

export interface CurrentMarketValue {
  currentActiveMarketId: string | null;
  setCurrentActiveMarketId: (id: string | null) => void;
}

export const CurrentMarketContext = createContext<CurrentMarketValue | null>(null);

export function CurrentMarketProvider({ children, label = WINDOW_LABEL }: { children?: ReactNode; label?: string }) {
  const [currentActiveMarketId, setCurrentActiveMarketId] = useState<string | null>(() => currentMarketIdOfLabel(label));
  const value = useMemo(() => ({ currentActiveMarketId, setCurrentActiveMarketId }), [currentActiveMarketId]);
  return <CurrentMarketContext.Provider value={value}>{children}</CurrentMarketContext.Provider>;
}

export function useCurrentMarket(): CurrentMarketValue {
  const value = useContext(CurrentMarketContext);
  if (!value) throw new Error("CurrentMarketContext must be used within the CurrentMarketProvider");
  return value;
}

// ---- actions ---------------------------------------------------------------------------------------------

export const ACTIONS_LIMIT = 1_000;

export interface ActionsFns {
  pushActions: (actions: readonly WorkerAction[] | null | undefined) => void;
  clearActions: () => void;
}

export const ActionsContext = createContext<WorkerAction[] | null>(null);
export const ActionsFnContext = createContext<ActionsFns | null>(null);

export function appendActions(list: WorkerAction[], more: readonly WorkerAction[], warn = console.warn): WorkerAction[] {
  const next = [...list, ...more];
  if (next.length <= ACTIONS_LIMIT) return next;
  warn("[Actions] Safety limit reached, trimming actions array from", next.length, "to 1000");
  return next.slice(next.length - ACTIONS_LIMIT);
}

export function ActionsProvider({ children }: { children?: ReactNode }) {
  const [actions, setActions] = useState<WorkerAction[]>([]);
  const pushActions = useCallback((more: readonly WorkerAction[] | null | undefined) => {
    if (!more?.length) return;
    setActions((list) => appendActions(list, more));
  }, []);
  const clearActions = useCallback(() => setActions([]), []);
  const fns = useMemo(() => ({ pushActions, clearActions }), [pushActions, clearActions]);
  return (
    <ActionsFnContext.Provider value={fns}>
      <ActionsContext.Provider value={actions}>{children}</ActionsContext.Provider>
    </ActionsFnContext.Provider>
  );
}

export function useActions(): WorkerAction[] {
  const value = useContext(ActionsContext);
  if (!value) throw new Error("useActions must be used within a ActionsProvider");
  return value;
}

export function useActionsFn(): ActionsFns {
  const value = useContext(ActionsFnContext);
  if (!value) throw new Error("useActions must be used within a ActionsProvider");
  return value;
}

// ---- global search and navigation -----------------------------------------------------------------

export interface GlobalSearchValue {
  globalSearch: string;
  setGlobalSearch: (text: string) => void;
}
export const GlobalSearchContext = createContext<GlobalSearchValue | null>(null);

export function GlobalSearchProvider({ children }: { children?: ReactNode }) {
  const [globalSearch, setGlobalSearch] = useState("");
  const value = useMemo(() => ({ globalSearch, setGlobalSearch }), [globalSearch]);
  return <GlobalSearchContext.Provider value={value}>{children}</GlobalSearchContext.Provider>;
}

export function useGlobalSearch(): GlobalSearchValue {
  const value = useContext(GlobalSearchContext);
  if (!value) throw new Error("GlobalSearchContext must be used within the GlobalSearchProvider");
  return value;
}

export interface NavigationValue {
  fetchedGlobalHomeNavigation: unknown[];
  currentInLiveEvents: unknown[];
  currentInPlayEnabledEvents: unknown[];
  updatedNavigationData: unknown[];
  updateNavigationState: (...args: unknown[]) => void;
  fetchEvents: (...args: unknown[]) => void;
}
export const NavigationContext = createContext<NavigationValue | null>(null);

const NAVIGATION: NavigationValue = Object.freeze({
  fetchedGlobalHomeNavigation: [],
  currentInLiveEvents: [],
  currentInPlayEnabledEvents: [],
  updatedNavigationData: [],
  updateNavigationState: () => {},
  fetchEvents: () => {},
});

export function NavigationProvider({ children }: { children?: ReactNode }) {
  return <NavigationContext.Provider value={NAVIGATION}>{children}</NavigationContext.Provider>;
}

export function useEventsNavigation(): NavigationValue {
  const value = useContext(NavigationContext);
  if (!value) throw new Error("useEventsNavigation must be used within a NavigationProvider");
  return value;
}

// ---- composition ---------------------------------------------------------------------------------------

type AnyProvider = ComponentType<{ children?: ReactNode }>;

// The last provider in `with` is the outermost.
export function ComposeProviders({ with: providers, children }: { with: readonly AnyProvider[]; children?: ReactNode }) {
  return providers.reduce<ReactNode>((inner, P, i) => <P key={i}>{inner}</P>, children);
}

export function Icon({ icon: Glyph, ...rest }: { icon?: ComponentType<Record<string, unknown>> | null; [prop: string]: unknown }) {
  const Use = Glyph ?? DefaultIcon;
  return <Use {...rest} />;
}

function DefaultIcon(props: Record<string, unknown>) {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" {...props}>
      <circle cx="8" cy="8" r="6" fill="none" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  );
}
