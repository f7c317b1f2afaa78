// The hash routes of the application page. Screens are loaded on first use, each its own chunk;
// nothing is shown while a screen's module loads.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from "react";
import { Navigate, Route, Routes } from "react-router";

type Screen = LazyExoticComponent<ComponentType>;

const pending: Screen = lazy(() => import("./screens/pending-screen"));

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
  "/": pending,
  "/analytics": pending,
  "/market": pending,
  "/singleLadder": pending,
  "/marketView": pending,
  "/marketCharts": pending,
  "/marketInsight": pending,
  "/ladder-builder": pending,
  "/my-bets": pending,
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
