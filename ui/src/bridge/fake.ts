// In-memory host for tests: commands answered by handlers, events emitted by hand.
import type { CommandName } from "./commands";
import type { EventMap, EventName } from "./events";
import { errorText, type Host, type RawHandler } from "./host";

type Responder = (args: Record<string, unknown>) => unknown;

export interface FakeHost extends Host {
  calls: { cmd: string; args: Record<string, unknown> }[];
  on(cmd: CommandName, responder: Responder): void;
  emit<E extends EventName>(event: E, payload: EventMap[E]): void;
  listenerCount(event: EventName): number;
}

export function createFakeHost(): FakeHost {
  const responders = new Map<string, Responder>();
  const listeners = new Map<string, Map<number, RawHandler>>();
  const calls: FakeHost["calls"] = [];
  let nextId = 1;
  return {
    kind: "fake",
    calls,
    on(cmd, responder) {
      responders.set(cmd, responder);
    },
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      const r = responders.get(cmd);
      if (!r) throw `unknown command ${cmd}`;
      try {
        return await r(args);
      } catch (e) {
        throw errorText(e);
      }
    },
    async listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return () => {
        listeners.get(event)?.delete(id);
      };
    },
    emit(event, payload) {
      for (const [id, h] of [...(listeners.get(event) ?? [])]) h({ event, id, payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
}
