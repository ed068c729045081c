import { useEffect } from "react";
import { BrowserRouter, useLocation } from "react-router";
import { Toaster } from "sonner";
import { hostKind, invoke } from "./bridge";
import { HiddenCaptureSurface } from "./capture/HiddenCaptureSurface";
import { CloseRequestDialog } from "./dialogs/CloseRequestDialog";
import { ConfirmDialogHost } from "./dialogs/ConfirmDialogHost";
import { MissedSchedulesPanel } from "./dialogs/MissedSchedulesPanel";
import { useKeyboardShortcut } from "./lib/keyboard";
import { normalizeDisplayPreferences, setDisplayPreferences, useDisplayPreferences } from "./lib/preferences";
import { applyStoredScale, scaleActionFor, setScale, stepScale } from "./lib/scale";
import { ScanProvider } from "./scan/ScanContext";
import { ScanCompletionHandler } from "./mapExport/ScanCompletionHandler";
import { AccessNeeded, useBridgeAccess } from "./shell/AccessNeeded";
import { AppRoutes } from "./shell/routes";
import { Sidebar } from "./shell/Sidebar";

// The window's zoom and its shortcuts. A browser tab keeps the browser's own
// zoom and its keys.
function useInterfaceScale() {
  const windowed = hostKind() !== "browser";
  useEffect(() => {
    if (windowed) applyStoredScale();
  }, [windowed]);
  useKeyboardShortcut(
    (e) => scaleActionFor(e) !== null,
    (e) => {
      const a = scaleActionFor(e);
      if (a === "up") stepScale(1);
      else if (a === "down") stepScale(-1);
      else if (a === "reset") setScale(1);
    },
    { whileTyping: true, enabled: windowed },
  );
}

// Toasts stand at the bottom right; on Settings they stand above its save bar,
// which stays at the bottom of the screen.
const TOAST_OFFSET = 24;
const TOAST_OFFSET_ABOVE_SAVE = 96;

function Layout() {
  const { pathname } = useLocation();
  const bottom = pathname === "/settings" ? TOAST_OFFSET_ABOVE_SAVE : TOAST_OFFSET;
  return (
    <div className="layout">
      <div className="bg-pattern" aria-hidden="true" />
      <Sidebar />
      <main className="main-area">
        <AppRoutes />
      </main>
      <MissedSchedulesPanel />
      <HiddenCaptureSurface />
      <ScanCompletionHandler />
      <Toaster position="bottom-right" theme="dark" visibleToasts={3} duration={4000} offset={{ bottom: bottom, right: TOAST_OFFSET }}
        toastOptions={{ className: "toast", style: { background: "#151921", color: "#F9FAFB", border: "1px solid #2A3042", borderRadius: 12, fontFamily: "Inter, system-ui, sans-serif" } }} />
    </div>
  );
}

export function App() {
  useDisplayPreferences();
  useInterfaceScale();
  const access = useBridgeAccess();
  useEffect(() => {
    let alive = true;
    invoke("get_settings")
      .then((s) => {
        if (alive) setDisplayPreferences(normalizeDisplayPreferences(s));
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  if (access !== "ok") return <AccessNeeded access={access} />;
  return (
    <BrowserRouter>
      <CloseRequestDialog />
      <ConfirmDialogHost />
      <ScanProvider>
        <Layout />
      </ScanProvider>
    </BrowserRouter>
  );
}
