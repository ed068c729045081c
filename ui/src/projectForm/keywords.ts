// Keyword parsing for the keyword editor.

export function parseKeywords(text: string): string[] {
  return text.split(/[,\n\r\t]/).map((k) => k.trim().replace(/\s+/g, " ")).filter((k) => k.length > 0);
}

/** Appends the keywords not yet held (case ignored); returns null when nothing was added. */
export function addKeywords(list: readonly string[], added: readonly string[]): string[] | null {
  const seen = new Set(list.map((k) => k.toLowerCase()));
  const next = [...list];
  for (const k of added) {
    const key = k.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    next.push(k);
  }
  return next.length === list.length ? null : next;
}

export const hasSeparator = (text: string) => /[,\n\r\t]/.test(text);
