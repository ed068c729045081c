// The page side of the browser-mode bridge, run in Node against a scripted
// WebSocket: what a page sees when its connection fails or closes early.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/bridge_server.hpp"

namespace korvessa::platform {
namespace {

namespace fs = std::filesystem;

// Browser globals the script touches, and a WebSocket the scenarios drive by
// hand: open(), fail() (refused: closes without opening) and close().
constexpr std::string_view kPageGlobals = R"JS(
const storage = new Map();
globalThis.sessionStorage = { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) };
globalThis.location = { hash: globalThis.HASH ?? "#token=abc", host: "127.0.0.1:1480", pathname: "/", search: "" };
const accessEvents = [];
globalThis.dispatchEvent = (e) => { accessEvents.push(e.type); };
globalThis.history = { state: null, replaceState() {} };
globalThis.document = { visibilityState: "visible", hasFocus: () => true, addEventListener() {} };
globalThis.window = globalThis;
const windowListeners = {};
globalThis.addEventListener = (type, fn) => { (windowListeners[type] ??= []).push(fn); };
// Whether the program answers plain requests (the tab's check after a socket closes).
globalThis.PROGRAM_UP = true;
globalThis.fetch = () => (globalThis.PROGRAM_UP ? Promise.resolve({ ok: true, status: 200 })
  : Promise.reject(new TypeError("Failed to fetch")));
const sockets = [];
class FakeSocket {
  static CONNECTING = 0; static OPEN = 1; static CLOSING = 2; static CLOSED = 3;
  constructor(url) { this.url = url; this.readyState = 0; this.sent = []; sockets.push(this); }
  send(text) { if (this.readyState === 1) this.sent.push(JSON.parse(text)); }
  open() { this.readyState = 1; this.onopen(); }
  fail() { this.readyState = 3; this.onclose(); }
  close() { this.readyState = 3; this.onclose(); }
  deliver(msg) { this.onmessage({ data: JSON.stringify(msg) }); }
};
globalThis.WebSocket = FakeSocket;
)JS";

constexpr std::string_view kScenarios = R"JS(
const bridge = window.__KORVESSA__;
const settle = () => new Promise((r) => setTimeout(r, 0));
const outcome = (p) => p.then((v) => "resolved " + JSON.stringify(v), (e) => "rejected " + e);
const results = {};

(async () => {
  // A listen whose connection is refused leaves no handler behind.
  let calls = 0;
  results.accessAtStart = bridge.access();
  const refused = outcome(bridge.listen("scan-progress", () => { calls++; }));
  sockets[0].fail();
  results.refusedListen = await refused;
  results.accessRefused = bridge.access();
  const later = outcome(bridge.invoke("get_settings", {}));
  sockets[1].open();
  await settle();
  results.accessOpen = bridge.access();
  results.accessEvents = accessEvents.length;
  results.listensSentOnReconnect = sockets[1].sent.filter((m) => m.kind === "listen").map((m) => m.event);
  sockets[1].deliver({ kind: "event", event: "scan-progress", payload: {} });
  results.staleHandlerCalls = calls;
  const sent = sockets[1].sent.find((m) => m.kind === "invoke");
  sockets[1].deliver({ kind: "result", id: sent.id, ok: true, value: 7 });
  results.laterInvoke = await later;

  // An invoke whose socket closes between the connect and the send rejects.
  sockets[1].close();
  const early = outcome(bridge.invoke("get_settings", {}));
  const s = sockets[2];
  s.onopen = ((open) => () => { open(); s.close(); })(s.onopen);
  s.open();
  results.closedBeforeSend = await Promise.race([early, settle().then(settle).then(() => "still pending")]);

  // A listen that worked still unsubscribes.
  const ok = bridge.listen("scan-queued", () => {});
  sockets[3].open();
  const unsubscribe = await ok;
  unsubscribe();
  results.unlistenSent = sockets[3].sent.some((m) => m.kind === "unlisten" && m.event === "scan-queued");
  console.log(JSON.stringify(results));
})().catch((e) => console.log("harness failed: " + e));
)JS";

// A tab opened without the token in its address: nothing is tried, and the
// page is told how to get in.
constexpr std::string_view kNoToken = "globalThis.HASH = \"\";\n";
constexpr std::string_view kNoTokenScenario = R"JS(
(async () => {
  const bridge = window.__KORVESSA__;
  const r = await bridge.invoke("get_projects", {}).then(() => "resolved", (e) => "rejected " + e);
  console.log(JSON.stringify({ access: bridge.access(), invoke: r, sockets: sockets.length }));
})();
)JS";

// The program stops and comes back: timers run by hand, so no test waits out the retry pace.
constexpr std::string_view kManualTimers = R"JS(
const timers = new Map();
let nextTimer = 1;
globalThis.setTimeout = (fn, ms) => { timers.set(nextTimer, { fn, ms }); return nextTimer++; };
globalThis.clearTimeout = (id) => { timers.delete(id); };
const runTimers = () => { const due = [...timers.values()]; timers.clear(); for (const t of due) t.fn(); };
const tick = () => new Promise((r) => setImmediate(r));
)JS";
constexpr std::string_view kLostScenario = R"JS(
(async () => {
  const bridge = window.__KORVESSA__;
  const r = {};
  const listening = bridge.listen("scan-progress", () => {});
  sockets[0].open();
  await listening;
  // The program stops: the socket closes and plain requests fail.
  PROGRAM_UP = false;
  sockets[0].close();
  await tick();
  r.afterStop = bridge.access();
  r.retryPace = [...timers.values()].map((t) => t.ms);
  runTimers();
  sockets[1].fail();
  await tick();
  r.stillLost = bridge.access();
  // The same program answers again: the tab reconnects by itself and listens again.
  PROGRAM_UP = true;
  runTimers();
  sockets[2].open();
  r.back = bridge.access();
  r.listensAgain = sockets[2].sent.filter((m) => m.kind === "listen").map((m) => m.event);
  // A restart: the program answering now does not take the token.
  PROGRAM_UP = false;
  sockets[2].close();
  await tick();
  PROGRAM_UP = true;
  runTimers();
  sockets[3].fail();
  await tick();
  r.afterRestart = bridge.access();
  r.retriesAfterRefusal = timers.size;
  // The new address pasted into the tab is taken without a reload.
  location.hash = "#token=fresh";
  for (const f of windowListeners.hashchange ?? []) f();
  r.pasted = bridge.access();
  r.pastedUrl = sockets[4].url;
  sockets[4].open();
  r.pastedOpen = bridge.access();
  r.stored = sessionStorage.getItem("__korvessa_bridge_token");
  console.log(JSON.stringify(r));
})().catch((e) => console.log("harness failed: " + e));
)JS";

std::string run_script(std::string_view prefix, std::string_view scenario);

std::string run_node(const fs::path& file) {
    std::string out;
    FILE* p = ::popen(("node " + file.string() + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string run_script(std::string_view prefix, std::string_view scenario) {
    const fs::path file =
        fs::temp_directory_path() / ("korvessa-bridge-script-" + std::to_string(::getpid()) + ".js");
    std::ofstream(file) << prefix << kPageGlobals << bridge_client_script() << scenario;
    const std::string out = run_node(file);
    fs::remove(file);
    return out;
}

TEST(BridgeScript, FailedConnectionsLeaveNoHandlerAndNoUnansweredInvoke) {
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const std::string out = run_script("", kScenarios);

    // Refused before it ever opened: the page learns how to get in.
    EXPECT_NE(out.find(R"x("refusedListen":"rejected Korvessa did not accept this tab (a restart prints a new )x"
                       R"x(address): open the address Korvessa printed when it started )x"
                       R"x((http://127.0.0.1:1480/#token=...)")x"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"("accessAtStart":"pending","refusedListen")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("accessRefused":"refused")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("accessOpen":"open","accessEvents":2)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("listensSentOnReconnect":[])"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("staleHandlerCalls":0)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("laterInvoke":"resolved 7")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("closedBeforeSend":"rejected bridge connection lost")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("unlistenSent":true)"), std::string::npos) << out;
}

TEST(BridgeScript, ATabWithoutTheTokenSaysHowToGetIn) {
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const std::string out = run_script(kNoToken, kNoTokenScenario);
    EXPECT_NE(out.find(R"x({"access":"none","invoke":"rejected This tab has no access to Korvessa: open the )x"
                       R"x(address Korvessa printed when it started (http://127.0.0.1:1480/#token=...)","sockets":0})x"),
              std::string::npos)
        << out;
}

TEST(BridgeScript, ALostProgramIsLookedForAgainARestartAsksForTheNewAddressAndAPastedOneIsTaken) {
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const std::string out = run_script(kManualTimers, kLostScenario);
    EXPECT_NE(out.find(R"("afterStop":"lost","retryPace":[2000],"stillLost":"lost")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("back":"open","listensAgain":["scan-progress"])"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("afterRestart":"refused","retriesAfterRefusal":0)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("pasted":"pending","pastedUrl":"ws://127.0.0.1:1480/bridge?token=fresh","pastedOpen":"open")"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"("stored":"fresh")"), std::string::npos) << out;
}

}  // namespace
}  // namespace korvessa::platform
