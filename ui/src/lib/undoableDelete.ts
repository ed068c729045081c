// Delete with a 6 s undo window; pending ids are committed when the screen closes.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "./toast";
import { errorText } from "../bridge/host";

export const UNDO_WINDOW_MS = 6000;

export function useUndoableDelete(commit: (id: string) => Promise<unknown>, settle: () => void) {
  const [pending, setPending] = useState<ReadonlySet<string>>(new Set());
  const windows = useRef(new Map<string, { timer: ReturnType<typeof setTimeout>; toastId: string | number }>());
  const mounted = useRef(true);
  const latest = useRef({ commit, settle });
  latest.current = { commit, settle };

  const unmark = useCallback((id: string) => {
    setPending((s) => {
      const n = new Set(s);
      n.delete(id);
      return n;
    });
  }, []);

  const runCommit = useCallback(async (id: string) => {
    try {
      await latest.current.commit(id);
    } catch (e) {
      console.error("Delete failed:", e);
      if (mounted.current) toast.error(typeof e === "string" || e instanceof Error ? errorText(e) : "Couldn't delete that item");
    }
    if (mounted.current) {
      latest.current.settle();
      unmark(id);
    }
  }, [unmark]);

  const remove = useCallback((id: string, message: string) => {
    if (windows.current.has(id)) return;
    setPending((s) => new Set(s).add(id));
    const toastId = toast.message(message, {
      duration: UNDO_WINDOW_MS,
      action: {
        label: "Undo",
        onClick: () => {
          const w = windows.current.get(id);
          if (!w) return;
          clearTimeout(w.timer);
          windows.current.delete(id);
          unmark(id);
        },
      },
    });
    const timer = setTimeout(() => {
      windows.current.delete(id);
      toast.dismiss(toastId);
      void runCommit(id);
    }, UNDO_WINDOW_MS);
    windows.current.set(id, { timer, toastId });
  }, [runCommit, unmark]);

  useEffect(() => {
    mounted.current = true;
    const open = windows.current;
    return () => {
      mounted.current = false;
      for (const [id, w] of open) {
        clearTimeout(w.timer);
        toast.dismiss(w.toastId);
        latest.current.commit(id).catch((e) => console.error("Delete failed:", e));
      }
      open.clear();
    };
  }, []);

  return { pending, remove };
}
