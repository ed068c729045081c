// Rank bands shared by every view that colours a rank.
export interface RankBand { band: 1 | 2 | 3 | 4; color: string; text: string; label: string; description: string }

const [TOP3, PAGE1, PAGE2, LOW]: [RankBand, RankBand, RankBand, RankBand] = [
  { band: 1, color: "#22c55e", text: "#052e16", label: "1-3", description: "Top 3" },
  { band: 2, color: "#eab308", text: "#422006", label: "4-10", description: "Page 1" },
  { band: 3, color: "#f97316", text: "#431407", label: "11-15", description: "Page 2" },
  { band: 4, color: "#dc2626", text: "#ffffff", label: "16+", description: "Low/Not Found" },
];
export const RANK_BANDS: readonly RankBand[] = [TOP3, PAGE1, PAGE2, LOW];

export const ABSENT_COLOR = "#6b7280";

/** Averages are banded unrounded; an absent rank is band 4. */
export function rankBand(v: number | null | undefined): RankBand {
  if (v == null || !Number.isFinite(v)) return LOW;
  if (v <= 3) return TOP3;
  if (v <= 10) return PAGE1;
  if (v <= 15) return PAGE2;
  return LOW;
}

export const rankColor = (v: number | null | undefined) => rankBand(v).color;

// WCAG relative luminance and contrast, for choosing a readable label on a band's colour.
function luminance(hex: string): number {
  const c = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * c[0]! + 0.7152 * c[1]! + 0.0722 * c[2]!;
}

export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

const WHITE = "#ffffff";
const labelCache = new Map<string, string>();

/** White or the band's own dark text, whichever reads better on the colour (every band reaches 4.5:1). */
export function labelColor(background: string): string {
  const held = labelCache.get(background);
  if (held) return held;
  const band = RANK_BANDS.find((b) => b.color.toLowerCase() === background.toLowerCase());
  const dark = band?.text ?? "#111827";
  const best = contrastRatio(background, WHITE) >= contrastRatio(background, dark) ? WHITE : dark;
  labelCache.set(background, best);
  return best;
}
