// What every host offers the page: commands and event subscriptions. Both
// reject with the error text as a plain string.
export type RawHandler = (envelope: { event: string; id: number; payload: unknown }) => void;

// Whether this page may use the back end: a browser-mode tab needs the
// address with the per-launch token that the program printed; "lost": the
// program stopped answering (the tab reconnects if the same one comes back).
export type Access = "ok" | "no-token" | "refused" | "lost";

export interface Host {
  readonly kind: "webkit" | "browser" | "fake" | "none";
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: RawHandler): Promise<() => void>;
  access?(): Access;
  // Calls back when access changes; gives the function that stops it.
  onAccessChange?(callback: () => void): () => void;
}

export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
