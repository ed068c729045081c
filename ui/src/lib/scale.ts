// Interface size: the zoom factor of the whole web view.
import { useSyncExternalStore } from "react";
import { invoke } from "../bridge";
import { LOCAL_KEYS, readLocal, writeLocal } from "./storage";

export const SCALES = [0.8, 0.9, 1, 1.1, 1.25] as const;

export function parseScale(text: string | null): number {
  if (text === null) return 1;
  const n = Number(text);
  return (SCALES as readonly number[]).includes(n) ? n : 1;
}

let scale = parseScale(readLocal(LOCAL_KEYS.uiScale));
const listeners = new Set<() => void>();

export function currentScale(): number {
  return scale;
}

function applyZoom(f: number): void {
  invoke("set_zoom", { factor: f }).catch(() => {});
}

export function setScale(f: number): void {
  scale = f;
  writeLocal(LOCAL_KEYS.uiScale, String(f));
  applyZoom(f);
  for (const l of [...listeners]) l();
}

/** n places further in the list, held at the ends. */
export function steppedScale(from: number, n: number): number {
  let i = (SCALES as readonly number[]).indexOf(from);
  if (i < 0) i = SCALES.indexOf(1);
  return SCALES[Math.min(SCALES.length - 1, Math.max(0, i + n))]!;
}

export function stepScale(n: 1 | -1): void {
  setScale(steppedScale(scale, n));
}

export function scaleLabel(f: number): string {
  return `${Math.round(f * 100)}%`;
}

export function applyStoredScale(): void {
  if (scale !== 1) applyZoom(scale);
}

export function useScale(): number {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    currentScale,
    currentScale,
  );
}

export type ScaleAction = "up" | "down" | "reset" | null;

/** Ctrl/Cmd without Alt: "=" or "+" up, "-" or "_" down, "0" without Shift resets. */
export function scaleActionFor(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): ScaleAction {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  if (e.key === "=" || e.key === "+") return "up";
  if (e.key === "-" || e.key === "_") return "down";
  if (e.key === "0" && !e.shiftKey) return "reset";
  return null;
}
