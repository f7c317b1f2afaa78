// The hash routes of the application page. The start screen comes with the entry script; the
// others are loaded on first use, each its own chunk, and nothing is shown while one loads.
import { lazy, Suspense, type ComponentType } from "react";
import { Navigate, Route, Routes } from "react-router";
import PendingStart from "./screens/pending-screen";
import { SignedInGate } from "../account/signed-in-gate";
import { isMainWindowLabel } from "./constants";
import { WINDOW_LABEL } from "./window-identity";

type Screen = ComponentType;

const pending: Screen = lazy(() => import("./screens/pending-screen"));
const HomeRoute: Screen = lazy(() => import("../navigator/home-screen"));

// The main window's start route asks for a sign-in while nobody is signed in, then shows the
// navigator; other windows opened on it show where they are.
function StartScreen() {
  if (!isMainWindowLabel(WINDOW_LABEL)) return <PendingStart />;
  return (
    <SignedInGate>
      <HomeRoute />
    </SignedInGate>
  );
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
  "/market": pending,
  "/singleLadder": pending,
  "/marketView": pending,
  "/marketCharts": marketCharts,
  "/marketInsight": marketInsight,
  "/ladder-builder": lazy(() => import("../ladder/ladder-builder")),
  "/my-bets": lazy(() => import("../positions/my-bets")),
};

export function AppRoutes() {
  return (
    <Suspense fallback={null}>
      <Routes>
        <Route path="/entry" element={<Navigate to="/" replace />} />
        {SCREEN_PATHS.map((path) => {
          const Screen = SCREENS[path];
          return <Route key={path} path={path} element={<Screen />} />;
        })}
      </Routes>
    </Suspense>
  );
}
