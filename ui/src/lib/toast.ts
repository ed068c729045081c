// Toast messages of four kinds; the toast area is mounted once by the layout.
import { toast as sonner } from "sonner";

export interface ToastOptions {
  description?: string;
  duration?: number;
  action?: { label: string; onClick: () => void };
}

export const DEFAULT_TOAST_MS = 4000;

function opts(o?: ToastOptions) {
  return {
    description: o?.description,
    duration: o?.duration ?? DEFAULT_TOAST_MS,
    action: o?.action ? { label: o.action.label, onClick: o.action.onClick } : undefined,
  };
}

/** The reason a failed command gave: its error text, or nothing when it gave none. */
export function failureReason(e: unknown): string | undefined {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : "";
  return text.trim() === "" ? undefined : text;
}

export const toast = {
  message: (title: string, o?: ToastOptions) => sonner(title, opts(o)),
  success: (title: string, o?: ToastOptions) => sonner.success(title, opts(o)),
  warning: (title: string, o?: ToastOptions) => sonner.warning(title, opts(o)),
  error: (title: string, o?: ToastOptions) => sonner.error(title, opts(o)),
  dismiss: (id?: string | number) => sonner.dismiss(id),
  /** An error toast that says what failed and, below it, the back end's own text unchanged. */
  failure: (title: string, e: unknown, o?: ToastOptions) => toast.error(title, { ...o, description: failureReason(e) ?? o?.description }),
};
