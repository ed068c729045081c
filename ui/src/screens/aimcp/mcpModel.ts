// Pure rules of the AI & MCP screen.
export interface McpInfo { token: string | null; endpoint: string; port: number; running: boolean; last_error: string | null }
export interface ClientConfig { id: string; name: string; config_path: string | null; snippet: string; format?: string; merge_note: string | null }
export interface Skill { id: string; title: string; summary: string; kind: string }

export const ENDPOINT_PLACEHOLDER = "http://127.0.0.1:1423/mcp";
export const MASKED_TOKEN = "•".repeat(20);
export const START_WAIT_ATTEMPTS = 15;
export const START_WAIT_MS = 2000;
export const INFO_REFRESH_MS = 10000;

export function defaultClientId(list: readonly ClientConfig[]): string | null {
  return (list.find((c) => c.id === "claude-desktop") ?? list[0])?.id ?? null;
}

export function keepSelection(list: readonly ClientConfig[], selected: string | null): string | null {
  return selected !== null && list.some((c) => c.id === selected) ? selected : defaultClientId(list);
}

export function statusBadge(info: McpInfo | null): { text: string; tone: "amber" | "red"; pulse: boolean; title?: string } | null {
  if (!info) return null;
  if (!info.running) return { text: "Not running", tone: "red", pulse: false, title: info.last_error ?? undefined };
  if (!info.token) return { text: "No token set", tone: "amber", pulse: false };
  return { text: `Running on port ${info.port}`, tone: "amber", pulse: true };
}

export function skillFileName(s: Skill): string {
  return s.kind === "operational" ? "korvessa-mcp-SKILL.md" : `korvessa-${s.id}.md`;
}

/** The text as shown on screen: the token masked unless the user asked to see it. Copies use the real text. */
export function maskToken(text: string, token: string | null, shown: boolean): string {
  return shown || !token ? text : text.split(token).join(MASKED_TOKEN);
}
