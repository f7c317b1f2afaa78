// The hash routes of the application page. The start screen comes with the entry script; the
// others are loaded on first use, each its own chunk, and nothing is shown while one loads.
import { lazy, Suspense, useContext, useEffect, type ComponentType, type ReactNode } from "react";
import { Navigate, Route, Routes } from "react-router";
import PendingStart from "./screens/pending-screen";
import { SignedInGate } from "../account/signed-in-gate";
import { useCoreOptional } from "../account/core-provider";
import { DEFAULT_LADDER_COLUMNS } from "../ladder/settings-model";
import { isMainWindowLabel } from "./constants";
import { UserSettingsContext } from "./user-settings";
import { WINDOW_LABEL } from "./window-identity";

type Screen = ComponentType;

const HomeRoute: Screen = lazy(() => import("../navigator/home-screen"));

// The session reset runs once per page, the first time the main window shows its routes.
let entryResetDone = false;

export function forgetEntryForTests(): void {
  entryResetDone = false;
}

// The home screen: a ladder needs columns, so an emptied column list gets the default one back.
function HomeScreen({ navigator }: { navigator: boolean }) {
  const settings = useContext(UserSettingsContext);
  const active = (settings?.settings as { ladderColumns?: { active?: unknown } } | undefined)?.ladderColumns?.active;
  const empty = !Array.isArray(active) || active.length === 0;
  const update = settings?.updateSettings;
  useEffect(() => {
    if (settings && empty) update?.("ladderColumns.active", [...DEFAULT_LADDER_COLUMNS]);
  }, [settings, empty, update]);
  return navigator ? <HomeRoute /> : <PendingStart />;
}

// The main window's start route asks for a sign-in while nobody is signed in, then shows the
// navigator; other windows opened on it show where they are.
function StartScreen({ label = WINDOW_LABEL }: { label?: string }) {
  if (!isMainWindowLabel(label)) return <HomeScreen navigator={false} />;
  return (
    <SignedInGate>
      <HomeScreen navigator />
    </SignedInGate>
  );
}

// A screen for a signed-in user only; anyone else goes to the start route.
function RequireSignedIn({ children }: { children: ReactNode }) {
  const core = useCoreOptional();
  return core?.isLoggedIn ? <>{children}</> : <Navigate to="/" replace />;
}


// The undocked market screen can be loaded ahead by the window shell; once it is, the route shows
// it without a loading pause.
const loadMarketViewModule = () => import("../market/market-window");
let marketViewLoaded: Screen | null = null;
export function loadMarketViewScreen(): Promise<unknown> {
  return loadMarketViewModule().then((m) => void (marketViewLoaded = m.default));
}
const marketViewLazy: Screen = lazy(loadMarketViewModule);
function MarketViewScreen() {
  const Loaded = marketViewLoaded ?? marketViewLazy;
  return <Loaded />;
}
// The main window's own screens carry its header and status banner (loaded with the first of them).
const MainFrame = lazy(() => import("../navigator/main-frame").then((m) => ({ default: m.MainFrame })));
const FRAMED: ReadonlySet<string> = new Set(["/", "/analytics", "/my-bets"]);

// Framed only once someone is signed in, so the sign-in screen never waits for the frame's chunk.
function Framed({ children }: { children: ReactNode }) {
  const core = useCoreOptional();
  return core?.isLoggedIn ? <MainFrame>{children}</MainFrame> : <>{children}</>;
}
const marketInsight: Screen = lazy(() => import("../positions/insight-window/market-insight-view"));
const marketCharts: Screen = lazy(() => import("../market/market-charts-view"));

export const SCREEN_PATHS = [
  "/",
  "/analytics",
  "/market",
  "/singleLadder",
  "/marketView",
  "/marketCharts",
  "/marketInsight",
  "/ladder-builder",
  "/my-bets",
] as const;

export type ScreenPath = (typeof SCREEN_PATHS)[number];

// Each screen's module replaces its entry here when it joins the build.
export const SCREENS: Readonly<Record<ScreenPath, Screen>> = {
  "/": StartScreen,
  "/analytics": lazy(() => import("../positions/analytics")),
  "/market": lazy(() => import("../market/market-page")),
  "/singleLadder": lazy(() => import("../ladder/single-ladder")),
  "/marketView": MarketViewScreen,
  "/marketCharts": marketCharts,
  "/marketInsight": marketInsight,
  "/ladder-builder": lazy(() => import("../ladder/ladder-builder")),
  "/my-bets": lazy(() => import("../positions/my-bets")),
};

const SIGNED_IN_ONLY: ReadonlySet<ScreenPath> = new Set(["/analytics", "/my-bets"]);

export function AppRoutes({ label = WINDOW_LABEL }: { label?: string }) {
  const core = useCoreOptional();
  const main = isMainWindowLabel(label);
  const reset = core?.resetAtEntry;
  useEffect(() => {
    if (!main || entryResetDone || !reset) return;
    entryResetDone = true;
    reset();
  }, [main, reset]);
  return (
    <Suspense fallback={null}>
      <Routes>
        <Route path="/entry" element={<Navigate to="/" replace />} />
        {SCREEN_PATHS.map((path) => {
          const Screen = SCREENS[path];
          const shown = path === "/" ? <StartScreen label={label} /> : <Screen />;
          const screen = main && FRAMED.has(path) ? <Framed>{shown}</Framed> : shown;
          return <Route key={path} path={path} element={SIGNED_IN_ONLY.has(path) ? <RequireSignedIn>{screen}</RequireSignedIn> : screen} />;
        })}
      </Routes>
    </Suspense>
  );
}
