// What a browser tab shows when it cannot reach the back end: how to get in.
import { useEffect, useState } from "react";
import { bridgeAccess, onBridgeAccessChange, type Access } from "../bridge";

export function useBridgeAccess(): Access {
  const [access, setAccess] = useState<Access>(bridgeAccess);
  useEffect(() => {
    const off = onBridgeAccessChange(() => setAccess(bridgeAccess()));
    setAccess(bridgeAccess());
    return off;
  }, []);
  return access;
}

export function AccessNeeded({ access }: { access: Exclude<Access, "ok"> }) {
  return (
    <main className="access-needed" style={{ minHeight: "100vh", display: "flex", alignItems: "center", justifyContent: "center", padding: "2rem" }}>
      <div className="card card-bordered" style={{ maxWidth: "36rem", padding: "2rem" }}>
        <h1 className="display">Open Korvessa from its address</h1>
        <p>
          {access === "no-token"
            ? "This tab was opened without Korvessa's access token, so it cannot reach your projects."
            : "Korvessa did not accept this tab's access token. It may have been restarted: every start prints a new address."}
        </p>
        <p>Open the address Korvessa printed when it started. It looks like this:</p>
        <p className="mono" data-testid="access-address">{`${window.location.origin}/#token=…`}</p>
        <p className="muted">Starting Korvessa again while it runs prints the address of the running copy.</p>
      </div>
    </main>
  );
}
