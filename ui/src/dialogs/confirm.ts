// askConfirmation: answered by the one mounted ConfirmDialogHost.
export interface ConfirmOptions {
  title: string;
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
}

type Answerer = (o: ConfirmOptions) => Promise<boolean>;
let answerer: Answerer | null = null;

export function registerConfirmHost(a: Answerer | null): void {
  answerer = a;
}

export function askConfirmation(o: ConfirmOptions): Promise<boolean> {
  if (answerer) return answerer(o);
  return Promise.resolve(window.confirm(o.message ? `${o.title}\n\n${o.message}` : o.title));
}
