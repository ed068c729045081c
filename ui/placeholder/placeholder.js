// Stand-in front end until the real one is built: asks the back end for the
// settings through the host's bridge and shows the answer. In the desktop
// window the bridge is the WebKit message handler; in browser mode the
// injected window.__KORVESSA__.
const status = document.getElementById("status");
const out = document.getElementById("settings");

function webkitHost(handler) {
  const listeners = new Map();
  let nextId = 1;
  async function post(message) {
    const reply = JSON.parse(await handler.postMessage(message));
    if (!reply.ok) throw reply.error;
    return reply.value;
  }
  window.__korvessaEvent = (event, payload) => {
    for (const [id, handler] of listeners.get(event) || []) {
      try { handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  };
  return {
    host: "desktop",
    invoke: (cmd, args) => post({ kind: "invoke", cmd, args: args === undefined ? {} : args }),
    async listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      await post({ kind: "listen", event });
      return () => {
        if (listeners.get(event)?.delete(id)) post({ kind: "unlisten", event }).catch(() => {});
      };
    },
  };
}

function bridge() {
  const handler = window.webkit?.messageHandlers?.korvessa;
  if (handler) return webkitHost(handler);
  if (window.__KORVESSA__) return window.__KORVESSA__;
  throw new Error("no bridge to the back end");
}

async function main() {
  const host = bridge();
  const settings = await host.invoke("get_settings", {});
  out.textContent = JSON.stringify(settings, null, 2);
  status.textContent = "Settings loaded.";
  document.body.dataset.state = "ready";
}

main().catch((err) => {
  status.textContent = "Failed to load settings: " + (err && err.message ? err.message : String(err));
  document.body.dataset.state = "error";
});
