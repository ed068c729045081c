import { useEffect, useRef, useState } from "react";
import { Modal } from "../components/Modal";
import { Button } from "../components/ui";
import { useModalDismiss } from "../lib/keyboard";
import { registerConfirmHost, type ConfirmOptions } from "./confirm";

interface Open { id: number; options: ConfirmOptions; answer: (v: boolean) => void }
let requests = 0;

export function ConfirmDialogHost() {
  const [open, setOpen] = useState<Open | null>(null);
  const openRef = useRef<Open | null>(null);

  useEffect(() => {
    registerConfirmHost((options) => new Promise<boolean>((resolve) => {
      openRef.current?.answer(false);
      const next: Open = {
        id: ++requests,
        options,
        answer: (v) => {
          if (openRef.current === next) {
            openRef.current = null;
            setOpen(null);
          }
          resolve(v);
        },
      };
      openRef.current = next;
      setOpen(next);
    }));
    return () => {
      registerConfirmHost(null);
      openRef.current?.answer(false);
    };
  }, []);

  const dismiss = useModalDismiss(() => open?.answer(false), open !== null);
  if (!open) return null;
  const o = open.options;
  return (
    <Modal key={open.id} layer="confirm" role="alertdialog" backdrop={dismiss} aria-labelledby="confirm-title"
      aria-describedby={o.message ? "confirm-message" : undefined}>
      <h2 id="confirm-title" className="display modal-title">{o.title}</h2>
      {o.message && <p id="confirm-message" className="modal-text pre-line">{o.message}</p>}
      <div className="modal-actions">
        <Button variant="secondary" data-autofocus={o.danger === true ? "" : undefined} onClick={() => open.answer(false)}>{o.cancelLabel ?? "Cancel"}</Button>
        <Button variant={o.danger ? "danger" : "primary"} data-autofocus={o.danger !== true ? "" : undefined} onClick={() => open.answer(true)}>{o.confirmLabel ?? "Confirm"}</Button>
      </div>
    </Modal>
  );
}
