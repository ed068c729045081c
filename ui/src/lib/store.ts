// The shell's key-value store "store.bin": boolean first-run flags.
import { invoke } from "../bridge";

export type StoreFlag = "onboarding_dismissed" | "onboarding_heatmap_viewed" | "onboarding_celebrated";

/** Absent, unreadable or anything but true counts as false. */
export async function readFlags<K extends StoreFlag>(keys: readonly K[]): Promise<Record<K, boolean>> {
  const out = {} as Record<K, boolean>;
  await Promise.all(keys.map(async (k) => {
    try {
      out[k] = (await invoke("store_get", { key: k })) === true;
    } catch {
      out[k] = false;
    }
  }));
  return out;
}

/** Sets a flag to true; the store writes its file at once. Rejects on failure. */
export async function setFlag(key: StoreFlag): Promise<void> {
  await invoke("store_set", { key, value: true });
}
