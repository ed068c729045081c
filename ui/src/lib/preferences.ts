// The one display-preferences value of the whole front end.
import { useSyncExternalStore } from "react";

export interface DisplayPreferences {
  date: "system" | "mdy" | "dmy" | "ymd";
  time: "system" | "12h" | "24h";
  distance: "metric" | "imperial";
  weekStart: "sunday" | "monday";
}

export const DEFAULT_PREFERENCES: DisplayPreferences = Object.freeze({
  date: "system", time: "system", distance: "metric", weekStart: "sunday",
});

interface SettingsLike {
  date_format?: unknown;
  time_format?: unknown;
  distance_unit?: unknown;
  week_start?: unknown;
}

export function normalizeDisplayPreferences(s?: SettingsLike | null): DisplayPreferences {
  const date = s?.date_format;
  const time = s?.time_format;
  return {
    date: date === "mdy" || date === "dmy" || date === "ymd" ? date : "system",
    time: time === "12h" || time === "24h" ? time : "system",
    distance: s?.distance_unit === "imperial" ? "imperial" : "metric",
    weekStart: s?.week_start === "monday" ? "monday" : "sunday",
  };
}

let current: DisplayPreferences = DEFAULT_PREFERENCES;
const listeners = new Set<() => void>();

export function currentDisplayPreferences(): DisplayPreferences {
  return current;
}

export function setDisplayPreferences(next: DisplayPreferences): void {
  if (next.date === current.date && next.time === current.time && next.distance === current.distance
      && next.weekStart === current.weekStart) return;
  current = { ...next };
  for (const l of [...listeners]) l();
}

export function subscribeDisplayPreferences(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useDisplayPreferences(): DisplayPreferences {
  return useSyncExternalStore(subscribeDisplayPreferences, currentDisplayPreferences, currentDisplayPreferences);
}
