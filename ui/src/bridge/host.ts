// What every host offers the page: commands and event subscriptions. Both
// reject with the error text as a plain string.
export type RawHandler = (envelope: { event: string; id: number; payload: unknown }) => void;

export interface Host {
  readonly kind: "webkit" | "browser" | "fake" | "none";
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: RawHandler): Promise<() => void>;
}

export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
