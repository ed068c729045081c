// Guarded local and session storage: failures give defaults, writes drop.
function area(kind: "local" | "session"): Storage | null {
  try {
    return kind === "local" ? globalThis.localStorage ?? null : globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

export function readLocal(key: string): string | null {
  try {
    return area("local")?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    area("local")?.setItem(key, value);
  } catch {
    /* storage full or unavailable */
  }
}

export function readSession(key: string): string | null {
  try {
    return area("session")?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeSession(key: string, value: string): void {
  try {
    area("session")?.setItem(key, value);
  } catch {
    /* storage full or unavailable */
  }
}

export function removeSession(key: string): void {
  try {
    area("session")?.removeItem(key);
  } catch {
    /* unavailable */
  }
}

/** A value that must be one of `allowed`; anything else counts as missing. */
export function readLocalChoice<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  const v = readLocal(key);
  return v !== null && (allowed as readonly string[]).includes(v) ? (v as T) : fallback;
}

export const LOCAL_KEYS = {
  projectsTab: "korvessa.projects.tab",
  projectsSort: "korvessa.projects.sort",
  history: (projectId: string) => `korvessa.history.${projectId}`,
  scanPanel: "korvessa.scan.panel",
  uiScale: "korvessa.uiScale",
} as const;

export const SESSION_KEYS = { autoExportPending: "auto_export_pending", scanAllPlan: "korvessa.scanAll", scanAllLeft: "korvessa.scanAll.left" } as const;
