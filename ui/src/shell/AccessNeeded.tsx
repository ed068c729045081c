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

const ACCESS_TEXT: Record<Exclude<Access, "ok">, string> = {
  "no-token": "This tab was opened without Korvessa's access token, so it cannot reach your projects.",
  refused: "Korvessa did not accept this tab's access token. It may have been restarted: every start prints a new address.",
  lost: "Korvessa stopped answering: it may have been closed or restarted. This tab reconnects by itself if the same Korvessa comes back; after a restart, open the new address it printed.",
};

export function AccessNeeded({ access }: { access: Exclude<Access, "ok"> }) {
  return (
    <main className="access-needed" style={{ minHeight: "100vh", display: "flex", alignItems: "center", justifyContent: "center", padding: "2rem" }}>
      <div className="card card-bordered" style={{ maxWidth: "36rem", padding: "2rem" }}>
        <h1 className="display">Open Korvessa from its address</h1>
        <p data-testid="access-reason">{ACCESS_TEXT[access]}</p>
        <p>Open the address Korvessa printed when it started. It looks like this:</p>
        <p className="mono" data-testid="access-address" style={{ overflowWrap: "anywhere" }}>{`${window.location.origin}/#token=…`}</p>
        <p className="muted">Starting Korvessa again while it runs prints the address of the running copy. Pasting the address into this tab's address bar is enough: no reload is needed.</p>
      </div>
    </main>
  );
}
