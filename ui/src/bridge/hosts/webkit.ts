// Desktop host: a WebKit script message handler with reply; events arrive
// through window.__korvessaEvent.
import { errorText, type Host, type RawHandler } from "../host";

interface Handler { postMessage(message: unknown): Promise<unknown> }
interface Reply { ok: boolean; value?: unknown; error?: string }

declare global {
  interface Window {
    webkit?: { messageHandlers?: { korvessa?: Handler } };
    __korvessaEvent?: (event: string, payload: unknown) => void;
  }
}

export function webkitHandler(): Handler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.korvessa;
}

async function post(handler: Handler, message: unknown): Promise<unknown> {
  let raw: unknown;
  try {
    raw = await handler.postMessage(message);
  } catch (e) {
    throw errorText(e);
  }
  let reply: Reply;
  try {
    reply = (typeof raw === "string" ? JSON.parse(raw) : raw) as Reply;
  } catch {
    throw "invalid reply from the host";
  }
  if (!reply || typeof reply !== "object") throw "invalid reply from the host";
  if (!reply.ok) throw typeof reply.error === "string" ? reply.error : "unknown error";
  return reply.value ?? null;
}

export function createWebkitHost(handler: Handler): Host {
  const listeners = new Map<string, Map<number, RawHandler>>();
  let nextId = 1;

  window.__korvessaEvent = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, h] of [...handlers]) {
      try {
        h({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  function unlisten(event: string, id: number) {
    const handlers = listeners.get(event);
    if (!handlers || !handlers.delete(id)) return;
    if (handlers.size === 0) {
      listeners.delete(event);
      post(handler, { kind: "unlisten", event }).catch(() => {});
    }
  }

  return {
    kind: "webkit",
    invoke: (cmd, args) => post(handler, { kind: "invoke", cmd, args }),
    async listen(event, h) {
      let handlers = listeners.get(event);
      const first = !handlers;
      if (!handlers) {
        handlers = new Map();
        listeners.set(event, handlers);
      }
      const id = nextId++;
      handlers.set(id, h);
      if (first) {
        try {
          await post(handler, { kind: "listen", event });
        } catch (e) {
          unlisten(event, id);
          throw e;
        }
      }
      return () => unlisten(event, id);
    },
  };
}
