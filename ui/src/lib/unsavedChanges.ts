// Screens with unsaved work register here, so navigation the program starts
// by itself (not the user) asks before throwing that work away.
import { askConfirmation } from "../dialogs/confirm";

const holders = new Set<symbol>();

/** Marks unsaved work as held; returns the release. */
export function holdUnsavedChanges(): () => void {
  const token = Symbol("unsaved");
  holders.add(token);
  return () => { holders.delete(token); };
}

export const hasUnsavedChanges = () => holders.size > 0;

/** True when there is nothing unsaved or the user agrees to discard it. */
export async function confirmDiscardUnsaved(): Promise<boolean> {
  if (!hasUnsavedChanges()) return true;
  return askConfirmation({ title: "Discard your changes?", message: "What you entered will be lost.", confirmLabel: "Discard", cancelLabel: "Keep editing", danger: true });
}
