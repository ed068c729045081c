// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost, type Access } from "../bridge";
import { createFakeHost, type FakeHost } from "../bridge/fake";
import { openExternal } from "../lib/openExternal";
import { toast } from "../lib/toast";
import { AccessNeeded, useBridgeAccess } from "./AccessNeeded";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;
let host: FakeHost;
let access: Access;
const listeners = new Set<() => void>();

function Gate() {
  const a = useBridgeAccess();
  return a === "ok" ? <p>Projects</p> : <AccessNeeded access={a} />;
}

beforeEach(() => {
  host = createFakeHost();
  access = "ok";
  setHost({
    ...host, kind: "browser", access: () => access,
    onAccessChange: (cb) => { listeners.add(cb); return () => listeners.delete(cb); },
  });
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
});

afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  setHost(null);
  vi.restoreAllMocks();
});

describe("a browser-mode tab", () => {
  it("without the token says how to get in instead of showing the screens", async () => {
    access = "no-token";
    await act(async () => root.render(<Gate />));
    expect(el.querySelector("h1")!.textContent).toBe("Open Korvessa from its address");
    expect(el.textContent).toContain("opened without Korvessa's access token");
    expect(el.querySelector("[data-testid=access-address]")!.textContent).toBe(`${window.location.origin}/#token=…`);
  });

  it("turns to the same page when the program refuses its token later", async () => {
    await act(async () => root.render(<Gate />));
    expect(el.textContent).toBe("Projects");
    access = "refused";
    await act(async () => listeners.forEach((cb) => cb()));
    expect(el.textContent).toContain("did not accept this tab's access token");
  });

  it("opens links in a new tab of its own browser, and says so when that is blocked", () => {
    const opened = { opener: {} as unknown };
    const open = vi.spyOn(window, "open").mockReturnValueOnce(opened as Window).mockReturnValueOnce(null);
    const error = vi.spyOn(toast, "error");
    openExternal("https://korvessa.com/docs");
    expect(open).toHaveBeenCalledWith("https://korvessa.com/docs", "_blank");
    expect(opened.opener).toBeNull();
    openExternal("https://korvessa.com/docs");
    expect(error).toHaveBeenCalledWith("Couldn't open a new tab", { description: "The browser blocked it. The address is https://korvessa.com/docs" });
    expect(host.calls.filter((c) => c.cmd === "open_url")).toEqual([]);
  });
});
