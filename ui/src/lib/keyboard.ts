// Keyboard shortcuts and the shared Escape stack.
import { useEffect, useRef } from "react";

export type KeyMatcher = (e: KeyboardEvent) => boolean;

export const commandKey = (letter: string): KeyMatcher => (e) =>
  (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === letter.toLowerCase();

export const plainKey = (key: string): KeyMatcher => (e) => !e.ctrlKey && !e.metaKey && !e.altKey && e.key === key;

function typingTarget(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  const tag = t.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || t.isContentEditable;
}

function modalOpen(): boolean {
  return document.querySelector('[aria-modal="true"]') !== null;
}

/** Whether a bound shortcut may act on this key press at all. */
export function shortcutAllowed(e: KeyboardEvent, whileTyping: boolean): boolean {
  if (e.defaultPrevented || e.isComposing) return false;
  if (!whileTyping && typingTarget(e.target)) return false;
  return !modalOpen();
}

export function useKeyboardShortcut(
  matcher: KeyMatcher,
  action: (e: KeyboardEvent) => void,
  { whileTyping = false, enabled = true }: { whileTyping?: boolean; enabled?: boolean } = {},
): void {
  const latest = useRef({ matcher, action });
  latest.current = { matcher, action };
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (!shortcutAllowed(e, whileTyping)) return;
      if (!latest.current.matcher(e)) return;
      e.preventDefault();
      latest.current.action(e);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [enabled, whileTyping]);
}

/** The search-focus pair: "/" (not while typing) and Ctrl/Cmd+K (also while typing). */
export function useSearchFocus(focus: () => void): void {
  useKeyboardShortcut(plainKey("/"), focus);
  useKeyboardShortcut(commandKey("k"), focus, { whileTyping: true });
}

// Escape: only the most recently enabled handler answers.
type EscEntry = { current: () => void };
const escStack: EscEntry[] = [];
function onEscape(e: KeyboardEvent) {
  if (e.key !== "Escape" || e.defaultPrevented) return;
  const top = escStack[escStack.length - 1];
  if (!top) return;
  e.preventDefault();
  top.current();
}

export function useEscapeKey(handler: () => void, enabled = true): void {
  const ref = useRef<EscEntry>({ current: handler });
  ref.current.current = handler;
  useEffect(() => {
    if (!enabled) return;
    const entry = ref.current;
    escStack.push(entry);
    if (escStack.length === 1) document.addEventListener("keydown", onEscape);
    return () => {
      const i = escStack.lastIndexOf(entry);
      if (i >= 0) escStack.splice(i, 1);
      if (escStack.length === 0) document.removeEventListener("keydown", onEscape);
    };
  }, [enabled]);
}

/** Escape plus a backdrop that closes only when press and release both land on it. */
export function useModalDismiss(close: () => void, enabled = true) {
  useEscapeKey(close, enabled);
  const pressedOnBackdrop = useRef(false);
  return {
    onMouseDown: (e: React.MouseEvent) => {
      pressedOnBackdrop.current = e.target === e.currentTarget;
    },
    onClick: (e: React.MouseEvent) => {
      const ok = pressedOnBackdrop.current && e.target === e.currentTarget;
      pressedOnBackdrop.current = false;
      if (ok && enabled) close();
    },
  };
}
