// The page side of the browser-mode bridge, injected into served HTML pages.
#include "platform/bridge_server.hpp"

namespace korvessa::platform {

namespace {

// Callers share one socket: connect() keeps its promise in `opening`, so overlapping calls wait
// for the same handshake, and only onclose or a new token clears it. invoke() files its promise in
// `pending` under a fresh id before sending, and onMessage() settles it by that id; with ids 1 and
// 2 in flight, a result for 2 settles the second alone. `listeners` outlives a socket, so onopen
// can subscribe its events again, while pending calls are rejected and not resent.
// korvessaReplaced must be set before close(), or the old socket's late onclose would reject calls
// made on its successor.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  const KEY = "__korvessa_bridge_token";
  // How often a tab that lost the program looks for it again.
  const RETRY_MS = 2000;
  // The address's token goes into the tab's session and out of the address bar.
  function takeFragment() {
    const found = /(?:^#|&)token=([A-Za-z0-9_-]+)/.exec(location.hash);
    if (!found) return "";
    sessionStorage.setItem(KEY, found[1]);
    history.replaceState(history.state, "", location.pathname + location.search);
    return found[1];
  }
  let token = takeFragment() || sessionStorage.getItem(KEY) || "";
  // "none": no token; "pending": connecting; "open"; "lost": the program
  // stopped answering (looked for again every RETRY_MS); "refused": the
  // program answering here did not take the token (a restart prints a new one).
  let access = token ? "pending" : "none";
  const HOW = "open the address Korvessa printed when it started (http://" + location.host + "/#token=...)";
  function setAccess(a) {
    if (access === a) return;
    access = a;
    window.dispatchEvent(new Event("korvessa-access"));
  }
  const pending = new Map();
  const listeners = new Map();
  let socket = null;
  let connecting = null;
  let opening = null;
  let retry = null;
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
  function later(ms) {
    if (retry !== null) clearTimeout(retry);
    retry = setTimeout(() => { retry = null; connect().catch(() => {}); }, ms);
  }
  // A socket that could not open, or closed: does the program still answer
  // plain requests here? Then it refused this token (or dropped one
  // connection, which is retried once at once); otherwise it is gone for now.
  function diagnose(wasOpen, forToken) {
    fetch("/", { method: "HEAD", cache: "no-store" }).then(
      () => {
        if (forToken !== token) return;
        if (wasOpen) later(250); else setAccess("refused");
      },
      () => {
        if (forToken !== token) return;
        setAccess("lost");
        later(RETRY_MS);
      });
  }
  function connect() {
    if (!token) return Promise.reject("This tab has no access to Korvessa: " + HOW);
    if (opening) return opening;
    const forToken = token;
    opening = new Promise((resolve, reject) => {
      const ws = new WebSocket("ws://" + location.host + "/bridge?token=" + encodeURIComponent(forToken));
      connecting = ws;
      let wasOpen = false;
      ws.onopen = () => {
        if (ws.korvessaReplaced) return;
        connecting = null;
        wasOpen = true;
        socket = ws;
        setAccess("open");
        for (const event of listeners.keys()) send({ kind: "listen", event });
        reportWindow();
        resolve(ws);
      };
      ws.onmessage = (e) => { try { onMessage(JSON.parse(e.data)); } catch (err) { console.error(err); } };
      ws.onclose = () => {
        if (socket === ws) socket = null;
        if (connecting === ws) connecting = null;
        if (ws.korvessaReplaced) return;
        opening = null;
        const why = wasOpen ? "bridge connection lost"
          : "Korvessa did not accept this tab (a restart prints a new address): " + HOW;
        for (const p of pending.values()) p.reject(why);
        pending.clear();
        reject(why);
        diagnose(wasOpen, forToken);
      };
    });
    return opening;
  }
  // An address pasted into this tab (#token=...) is taken without a reload.
  window.addEventListener("hashchange", () => {
    const t = takeFragment();
    if (!t || (t === token && access === "open")) return;
    token = t;
    if (retry !== null) { clearTimeout(retry); retry = null; }
    for (const old of [socket, connecting]) {
      if (old) { old.korvessaReplaced = true; old.close(); }
    }
    socket = null;
    connecting = null;
    opening = null;
    for (const p of pending.values()) p.reject("bridge connection replaced");
    pending.clear();
    setAccess("pending");
    connect().catch(() => {});
  });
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

// The view points into a string literal, so it stays valid for the whole run and callers may keep
// it without copying. The text is bare JavaScript without script tags, which whoever puts it into
// a page has to supply. It has to run before page code that uses window.__KORVESSA__, since that
// object is set only by its last statement. Within the literal, the sequence of a closing
// parenthesis, JS and a double quote would end the raw string early, so edits to the script must
// not contain it.
std::string_view bridge_client_script() { return kScript; }

}  // namespace korvessa::platform
