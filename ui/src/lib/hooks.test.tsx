// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost } from "../bridge";
import { commandKey, plainKey, useEscapeKey, useKeyboardShortcut, useModalDismiss } from "./keyboard";
import { inputId } from "../components/ui";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
beforeEach(() => {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  setHost(null);
});

const key = (k: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) =>
  act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
  });

describe("Escape", () => {
  it("reaches only the dialog opened last", async () => {
    const closed: string[] = [];
    function Dialog({ name, open }: { name: string; open: boolean }) {
      useEscapeKey(() => closed.push(name), open);
      return null;
    }
    let setConfirm!: (v: boolean) => void;
    function Page() {
      const [confirm, set] = useState(true);
      setConfirm = set;
      return (<><Dialog name="form" open /><Dialog name="confirm" open={confirm} /></>);
    }
    await act(async () => root.render(<Page />));
    await key("Escape");
    expect(closed).toEqual(["confirm"]);
    await act(async () => setConfirm(false));
    await key("Escape");
    expect(closed).toEqual(["confirm", "form"]);
  });

  it("the backdrop closes only when press and release both land on it", async () => {
    const close = vi.fn();
    function Modal() {
      const d = useModalDismiss(close);
      return <div data-testid="backdrop" {...d}><div data-testid="panel">x</div></div>;
    }
    await act(async () => root.render(<Modal />));
    const backdrop = container.querySelector("[data-testid=backdrop]")!;
    const panel = container.querySelector("[data-testid=panel]")!;
    const mouse = (el: Element, type: string) => act(async () => {
      el.dispatchEvent(new MouseEvent(type, { bubbles: true }));
    });
    await mouse(panel, "mousedown");
    await mouse(backdrop, "click");
    expect(close).not.toHaveBeenCalled();
    await mouse(backdrop, "mousedown");
    await mouse(backdrop, "click");
    expect(close).toHaveBeenCalledTimes(1);
  });
});

describe("keyboard shortcuts", () => {
  it("respect typing, modals and presses already handled", async () => {
    const fired: string[] = [];
    function Screen() {
      useKeyboardShortcut(plainKey("/"), () => fired.push("/"));
      useKeyboardShortcut(commandKey("k"), () => fired.push("k"), { whileTyping: true });
      return <input data-testid="search" />;
    }
    await act(async () => root.render(<Screen />));
    const input = container.querySelector("input")!;
    await key("/", {}, input);
    await key("k", { ctrlKey: true }, input);
    await key("K", { metaKey: true });
    await key("k", { ctrlKey: true, shiftKey: true });
    await key("/");
    expect(fired).toEqual(["k", "k", "/"]);
    const modal = document.createElement("div");
    modal.setAttribute("aria-modal", "true");
    document.body.appendChild(modal);
    await key("/");
    modal.remove();
    const handled = new KeyboardEvent("keydown", { key: "/", bubbles: true, cancelable: true });
    handled.preventDefault();
    await act(async () => { document.body.dispatchEvent(handled); });
    expect(fired).toEqual(["k", "k", "/"]);
  });
});

it("an input's id comes from its label", () => {
  expect(inputId("Business Name", undefined)).toBe("business-name");
  expect(inputId("Business  Name", "given")).toBe("given");
});
