// Browser mode: the server injects window.__KORVESSA__ before our script.
import { errorText, type Access, type Host, type RawHandler } from "../host";

interface BrowserBridge {
  host: "browser";
  invoke(cmd: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: RawHandler): Promise<() => void>;
  // "none": the tab has no token; "refused": the program did not take it;
  // "lost": the program stopped answering.
  access?(): "none" | "pending" | "open" | "refused" | "lost";
}

// The bridge script raises this on the window when its access changes.
const ACCESS_EVENT = "korvessa-access";

declare global {
  interface Window { __KORVESSA__?: BrowserBridge }
}

export function browserBridge(): BrowserBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__KORVESSA__;
}

export function createBrowserHost(bridge: BrowserBridge): Host {
  return {
    kind: "browser",
    access(): Access {
      const a = typeof bridge.access === "function" ? bridge.access() : "open";
      return a === "none" ? "no-token" : a === "refused" ? "refused" : a === "lost" ? "lost" : "ok";
    },
    onAccessChange(callback) {
      window.addEventListener(ACCESS_EVENT, callback);
      return () => window.removeEventListener(ACCESS_EVENT, callback);
    },
    async invoke(cmd, args) {
      try {
        return await bridge.invoke(cmd, args);
      } catch (e) {
        throw errorText(e);
      }
    },
    async listen(event, handler) {
      try {
        return await bridge.listen(event, handler);
      } catch (e) {
        throw errorText(e);
      }
    },
  };
}

// Without any host (a page opened outside the program) every call fails
// loudly instead of hanging.
export const missingHost: Host = {
  kind: "none",
  invoke: () => Promise.reject("no back end: open the address the program prints"),
  listen: () => Promise.reject("no back end: open the address the program prints"),
};
