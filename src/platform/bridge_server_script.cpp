// The page side of the browser-mode bridge, injected into served HTML pages.
#include "platform/bridge_server.hpp"

namespace korvessa::platform {

namespace {

constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  const KEY = "__korvessa_bridge_token";
  const found = /(?:^#|&)token=([A-Za-z0-9_-]+)/.exec(location.hash);
  if (found) {
    sessionStorage.setItem(KEY, found[1]);
    history.replaceState(history.state, "", location.pathname + location.search);
  }
  const token = sessionStorage.getItem(KEY) || "";
  // "none": no token to show; "refused": the server closed the first
  // connection (a token of an earlier start, or the program is gone).
  let access = token ? "pending" : "none";
  let opened = false;
  const HOW = "open the address Korvessa printed when it started (http://" + location.host + "/#token=...)";
  function setAccess(a) {
    if (access === a) return;
    access = a;
    window.dispatchEvent(new Event("korvessa-access"));
  }
  const pending = new Map();
  const listeners = new Map();
  let socket = null;
  let opening = null;
  let nextId = 1;
  let nextListener = 1;

  function send(msg) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(msg));
  }
  function reportWindow() {
    send({ kind: "window", visible: document.visibilityState === "visible", focused: document.hasFocus() });
  }
  function onMessage(msg) {
    if (msg.kind === "result") {
      const p = pending.get(msg.id);
      if (!p) return;
      pending.delete(msg.id);
      if (msg.ok) p.resolve(msg.value); else p.reject(msg.error);
    } else if (msg.kind === "event") {
      const handlers = listeners.get(msg.event);
      if (!handlers) return;
      for (const [id, handler] of handlers) {
        try { handler({ event: msg.event, id, payload: msg.payload }); } catch (e) { console.error(e); }
      }
    }
  }
  function connect() {
    if (!token) return Promise.reject("This tab has no access to Korvessa: " + HOW);
    if (opening) return opening;
    opening = new Promise((resolve, reject) => {
      const ws = new WebSocket("ws://" + location.host + "/bridge?token=" + encodeURIComponent(token));
      ws.onopen = () => {
        opened = true;
        setAccess("open");
        socket = ws;
        for (const event of listeners.keys()) send({ kind: "listen", event });
        reportWindow();
        resolve(ws);
      };
      ws.onmessage = (e) => { try { onMessage(JSON.parse(e.data)); } catch (err) { console.error(err); } };
      ws.onclose = () => {
        socket = null;
        opening = null;
        const why = opened ? "bridge connection lost"
          : "Korvessa did not accept this tab (a restart prints a new address): " + HOW;
        if (!opened) setAccess("refused");
        for (const p of pending.values()) p.reject(why);
        pending.clear();
        reject(why);
      };
    });
    return opening;
  }
  async function invoke(cmd, args) {
    const ws = await connect();
    return new Promise((resolve, reject) => {
      // Closed between the connect and now: onclose has already run, so
      // nothing else would ever answer.
      if (ws.readyState !== WebSocket.OPEN) {
        reject("bridge connection lost");
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      ws.send(JSON.stringify({ kind: "invoke", id, cmd, args: args === undefined ? {} : args }));
    });
  }
  function unlisten(event, id) {
    const hs = listeners.get(event);
    if (!hs || !hs.delete(id)) return;
    if (hs.size === 0) {
      listeners.delete(event);
      send({ kind: "unlisten", event });
    }
  }
  async function listen(event, handler) {
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Map();
      listeners.set(event, handlers);
    }
    const id = nextListener++;
    handlers.set(id, handler);
    try {
      await connect();
    } catch (e) {
      // The caller gets no unsubscribe function: the handler must not stay.
      unlisten(event, id);
      throw e;
    }
    send({ kind: "listen", event });
    return () => unlisten(event, id);
  }
  document.addEventListener("visibilitychange", reportWindow);
  window.addEventListener("focus", reportWindow);
  window.addEventListener("blur", reportWindow);
  window.__KORVESSA__ = Object.freeze({ host: "browser", invoke, listen, access: () => access });
})();)JS";

}  // namespace

std::string_view bridge_client_script() { return kScript; }

}  // namespace korvessa::platform
