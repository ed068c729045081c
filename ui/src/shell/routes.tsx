import { createElement, Suspense, use, type ComponentType, type ReactNode } from "react";
import { matchPath, Navigate, Route, Routes, useLocation } from "react-router";
import { ErrorBoundary } from "./ErrorBoundary";

// Each screen is its own chunk. Once loaded it renders at once; the first
// screen is loaded before the first render, so start-up shows no fallback.
function screen(load: () => Promise<{ default: ComponentType }>) {
  let loaded: ComponentType | null = null;
  let pending: Promise<void> | null = null;
  const preload = () => {
    pending ??= load().then(
      (m) => {
        loaded = m.default;
      },
      (e) => {
        pending = null;
        throw e;
      },
    );
    return pending;
  };
  function Screen() {
    if (loaded) return createElement(loaded);
    use(preload());
    return loaded ? createElement(loaded) : null;
  }
  return { Screen, preload };
}

const SCREENS = {
  "/": screen(() => import("../screens/ProjectsScreen")),
  "/project/:id": screen(() => import("../screens/ProjectDashboard")),
  "/project/:id/scan/:scanId?": screen(() => import("../screens/ScanView")),
  "/settings": screen(() => import("../screens/SettingsScreen")),
  "/aimcp": screen(() => import("../screens/AiMcpScreen")),
  "/instructions": screen(() => import("../screens/InstructionsScreen")),
  "/schedules": screen(() => import("../screens/SchedulesScreen")),
  "/logs": screen(() => import("../screens/LogsScreen")),
};

/** Loads the screen of a path ahead of rendering it (failures show on render). */
export function preloadRoute(pathname: string): Promise<void> {
  for (const [pattern, s] of Object.entries(SCREENS)) {
    if (matchPath(pattern, pathname)) return s.preload().catch(() => {});
  }
  // An unknown path goes on to Projects.
  return SCREENS["/"].preload().catch(() => {});
}

function Guard({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  return (
    <ErrorBoundary resetKeys={[pathname]}>
      <Suspense fallback={null}>{children}</Suspense>
    </ErrorBoundary>
  );
}

export function AppRoutes() {
  return (
    <Routes>
      {Object.entries(SCREENS).map(([path, { Screen }]) => (
        <Route key={path} path={path} element={<Guard><Screen /></Guard>} />
      ))}
      {/* The desktop window opens "/index.html"; that and any other unknown path lands on Projects. */}
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
