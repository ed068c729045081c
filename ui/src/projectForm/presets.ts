import type { GridShape } from "../bridge";

export type PresetKey = "local" | "standard" | "wide";
export const PRESETS: readonly { key: PresetKey; label: string; description: string; size: number; spacing: number }[] = [
  { key: "local", label: "Local", description: "Neighborhood visibility", size: 5, spacing: 500 },
  { key: "standard", label: "Standard", description: "Balanced city coverage", size: 7, spacing: 1000 },
  { key: "wide", label: "Wide", description: "Broad market coverage", size: 9, spacing: 1600 },
];
export const SHAPES: readonly { key: GridShape; label: string; description: string }[] = [
  { key: "square", label: "Square", description: "Classic NxN grid" },
  { key: "hexagon", label: "Hexagon", description: "Honeycomb coverage" },
  { key: "circle", label: "Circle", description: "Round coverage area" },
];
export const GRID_SIZES = [3, 5, 7, 9] as const;

/** Longest project or business name, in characters (the back end holds the same limit). */
export const NAME_MAX = 200;
export const nameTooLong = (name: string) => [...name].length > NAME_MAX;

export const matchPreset = (size: number, spacing: number): PresetKey | null =>
  PRESETS.find((p) => p.size === size && p.spacing === spacing)?.key ?? null;

export function importMessage(r: { business_name?: string | null; address?: string | null }): string {
  const parts = [...(r.business_name ? ["business name"] : []), "location", ...(r.address ? ["address"] : [])];
  const list = parts.length === 1 ? parts[0] : `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}`;
  let m = `✓ Imported. Filled in the ${list}.`;
  m += r.address ? " The address is the nearest one to the map pin, so check it." : " No street address was found for the pin; add it if you want one.";
  if (!r.business_name) m += " The link had no business name; type it exactly as it appears on Google Maps.";
  return m;
}

export const looksLikeLink = (t: string) => /^https:\/\/\S+$/i.test(t.trim());
export const looksLikeMapsLink = (t: string) => looksLikeLink(t) && /(google\.|goo\.gl)/i.test(t.trim());

export const validLocation = (lat: number, lon: number) =>
  Number.isFinite(lat) && Number.isFinite(lon) && Math.abs(lat) <= 90 && Math.abs(lon) <= 180 && !(lat === 0 && lon === 0);

export type FormField = "name" | "business_name" | "coordinates" | "keywords";
export interface FormProblem { field: FormField; text: string }

/** Everything that keeps the values from being saved, in the order of the form's fields (one per field). */
export function formProblems(v: { name: string; business_name: string; latitude: number; longitude: number; keywords: readonly string[] }): FormProblem[] {
  const out: FormProblem[] = [];
  if (!v.name.trim()) out.push({ field: "name", text: "Project name is required" });
  else if (nameTooLong(v.name)) out.push({ field: "name", text: `Project name can be at most ${NAME_MAX} characters` });
  if (!v.business_name.trim()) out.push({ field: "business_name", text: "Business name is required" });
  else if (nameTooLong(v.business_name)) out.push({ field: "business_name", text: `Business name can be at most ${NAME_MAX} characters` });
  if (Math.abs(v.latitude) > 90 || Math.abs(v.longitude) > 180) out.push({ field: "coordinates", text: "Please set valid coordinates (geocode the address or enter manually)" });
  else if (v.latitude === 0 && v.longitude === 0) out.push({ field: "coordinates", text: "Set the business location: enter the address and click Geocode, or type the latitude and longitude" });
  if (v.keywords.length === 0) out.push({ field: "keywords", text: "Please enter at least one keyword" });
  return out;
}
