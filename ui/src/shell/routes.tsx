import { lazy, Suspense, type ReactNode } from "react";
import { Route, Routes, useLocation } from "react-router";
import { ErrorBoundary } from "./ErrorBoundary";

// Each screen is its own chunk, loaded when its route is first opened.
const ProjectsScreen = lazy(() => import("../screens/ProjectsScreen"));
const ProjectDashboard = lazy(() => import("../screens/ProjectDashboard"));
const ScanView = lazy(() => import("../screens/ScanView"));
const SettingsScreen = lazy(() => import("../screens/SettingsScreen"));
const AiMcpScreen = lazy(() => import("../screens/AiMcpScreen"));
const InstructionsScreen = lazy(() => import("../screens/InstructionsScreen"));
const SchedulesScreen = lazy(() => import("../screens/SchedulesScreen"));
const LogsScreen = lazy(() => import("../screens/LogsScreen"));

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
      <Route path="/" element={<Guard><ProjectsScreen /></Guard>} />
      <Route path="/project/:id" element={<Guard><ProjectDashboard /></Guard>} />
      <Route path="/project/:id/scan/:scanId?" element={<Guard><ScanView /></Guard>} />
      <Route path="/settings" element={<Guard><SettingsScreen /></Guard>} />
      <Route path="/aimcp" element={<Guard><AiMcpScreen /></Guard>} />
      <Route path="/instructions" element={<Guard><InstructionsScreen /></Guard>} />
      <Route path="/schedules" element={<Guard><SchedulesScreen /></Guard>} />
      <Route path="/logs" element={<Guard><LogsScreen /></Guard>} />
      <Route path="*" element={null} />
    </Routes>
  );
}
