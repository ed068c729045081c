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
