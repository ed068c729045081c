// The one frame of every modal dialog: drawn over the whole window (outside
// the screens, so no sticky header or map control can cover it), layered by
// kind, and holding the keyboard focus while it is the topmost.
import { useEffect, useRef, type HTMLAttributes, type ReactNode } from "react";
import { createPortal } from "react-dom";

/** Screen dialogs lie under the close-request dialog, which lies under the confirm dialog. */
export type ModalLayer = "screen" | "close" | "confirm";

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Open modal panels, the most recently opened last.
const open: HTMLElement[] = [];

function focusables(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0);
}

function onTab(e: KeyboardEvent) {
  const panel = open[open.length - 1];
  if (e.key !== "Tab" || !panel || e.defaultPrevented) return;
  const list = focusables(panel);
  const active = document.activeElement;
  const inside = active instanceof Node && panel.contains(active);
  if (list.length === 0) {
    e.preventDefault();
    panel.focus();
    return;
  }
  const first = list[0]!;
  const last = list[list.length - 1]!;
  if (e.shiftKey && (!inside || active === first || active === panel)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (!inside || active === last)) {
    e.preventDefault();
    first.focus();
  }
}

/** Takes the focus into `panel` when it opens (to the control marked `data-autofocus`, else the first one that is not the close button), keeps Tab and Shift+Tab inside while it is the topmost, and gives the focus back when it closes. */
export function useModalFocus(panelRef: React.RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const panel = panelRef.current;
    if (!panel) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    open.push(panel);
    if (open.length === 1) document.addEventListener("keydown", onTab);
    if (!panel.contains(document.activeElement)) {
      const first = panel.querySelector<HTMLElement>("[data-autofocus]") ?? focusables(panel).find((el) => !el.hasAttribute("data-modal-close"));
      (first ?? panel).focus({ preventScroll: true });
    }
    return () => {
      const i = open.lastIndexOf(panel);
      if (i >= 0) open.splice(i, 1);
      if (open.length === 0) document.removeEventListener("keydown", onTab);
      if (before && before.isConnected && (panel.contains(document.activeElement) || document.activeElement === document.body)) before.focus({ preventScroll: true });
    };
  }, [panelRef]);
}

export interface ModalProps extends Omit<HTMLAttributes<HTMLDivElement>, "role"> {
  layer?: ModalLayer;
  role?: "dialog" | "alertdialog";
  /** Backdrop handlers (`useModalDismiss`); none for a dialog that only its buttons close. */
  backdrop?: Pick<HTMLAttributes<HTMLDivElement>, "onMouseDown" | "onClick">;
  children: ReactNode;
}

export function Modal({ layer = "screen", role = "dialog", backdrop, className, children, ...panel }: ModalProps) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  return createPortal(
    <div className={`modal-backdrop modal-layer-${layer}`} {...backdrop}>
      <div ref={ref} role={role} aria-modal="true" tabIndex={-1} className={className ? `modal-panel ${className}` : "modal-panel"} {...panel}>
        {children}
      </div>
    </div>,
    document.body,
  );
}
