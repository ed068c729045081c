/*
 * Gives the collection job its browser page over the DevTools protocol and logs what the speed
 * test's proxy refuses. The opener from local_page_opener turns a launched session into a
 * CollectionPage. That page reads the business profile in its own tab, but measures a website in a
 * second page behind a proxy started at the first measurement. The proxy's two callbacks share one
 * ProxyRefusalLog, whose admit decides under a mutex which refusals become log lines.
 */
#include "reports/collect/collect_browser.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>
#include <nlohmann/json.hpp>

#include "app/logging.hpp"
#include "db/system_log.hpp"
#include "reports/audit/gbp.hpp"
#include "scanner/browser/page.hpp"
#include "scanner/browser/page_prep.hpp"
#include "scanner/engine/browser_adapter.hpp"

namespace korvessa::reports {

namespace {

using Json = nlohmann::json;

// Scrolls the element to the middle of the viewport unless it is wholly
// visible; a text result names why it cannot be clicked.
constexpr const char* kScrollIntoView = R"JS(async function() {
  if (!this.isConnected) return "Node is detached from document";
  if (this.nodeType !== Node.ELEMENT_NODE) return "Node is not of type HTMLElement";
  const ratio = await new Promise((resolve) => {
    const observer = new IntersectionObserver((entries) => { resolve(entries[0].intersectionRatio); observer.disconnect(); });
    observer.observe(this);
  });
  if (ratio !== 1) this.scrollIntoView({block: "center", inline: "center", behavior: "instant"});
  return false;
})JS";

// Borrows the page, which must outlive it; read_business_profile creates one on the stack for each
// call.
class BrowserProfilePage final : public ProfilePage {
public:
    explicit BrowserProfilePage(scanner::browser::Page& page) : page_(page) {}

    Result<void> navigate(const std::string& url) override {
        if (auto r = page_.navigate(url); !r) return Error(r.error().message);
        return {};
    }
    // A result without "value", such as that of an undefined expression, becomes JSON null, so
    // callers cannot tell it from a real null. Only a failed evaluation is an error.
    Result<Json> evaluate(const std::string& expression) override {
        auto r = page_.evaluate(expression, {});
        if (!r) return Error(r.error().message);
        if (!r->contains("value")) return Json(nullptr);
        return (*r)["value"];
    }
    Result<std::string> content() override {
        auto r = page_.content();
        if (!r) return Error(r.error().message);
        return Result<std::string>(boost::system::in_place_value, std::move(*r));
    }
    // Finds the element, scrolls it into view and sends real mouse events to its position; the
    // first step that fails ends the attempt. False does not prove that the page is untouched,
    // since the scroll or the first mouse events may already have happened.
    bool click(const std::string& selector) override {
        auto doc = page_.send("DOM.getDocument", Json{{"depth", 0}});
        if (!doc || !(*doc)["root"].is_object()) return false;
        auto found = page_.send("DOM.querySelector", Json{{"nodeId", (*doc)["root"]["nodeId"]}, {"selector", selector}});
        // The protocol reports "no match" as node id 0, not as an error.
        if (!found || !(*found)["nodeId"].is_number_integer() || (*found)["nodeId"].get<std::int64_t>() == 0)
            return false;
        const Json node_id = (*found)["nodeId"];
        // Runtime.callFunctionOn takes an object id, not a node id, so the node is resolved first.
        auto resolved = page_.send("DOM.resolveNode", Json{{"nodeId", node_id}});
        if (!resolved || !(*resolved)["object"].is_object() || !(*resolved)["object"]["objectId"].is_string())
            return false;
        auto scrolled = page_.send("Runtime.callFunctionOn",
                                   Json{{"objectId", (*resolved)["object"]["objectId"]},
                                        {"functionDeclaration", kScrollIntoView},
                                        {"awaitPromise", true},
                                        {"returnByValue", true}});
        // The script returns false on success and a text on refusal, so a string means failure. A
        // thrown exception arrives inside a successful reply and needs its own test.
        if (!scrolled || scrolled->contains("exceptionDetails") || (*scrolled)["result"]["value"].is_string())
            return false;
        // Read only after the scroll, which may have moved the element; the quads are viewport
        // coordinates, as the mouse events below expect.
        auto quads = page_.send("DOM.getContentQuads", Json{{"nodeId", node_id}});
        if (!quads) return false;
        auto point = click_point_from_quads((*quads)["quads"]);
        if (!point) return false;
        // The pointer moves there first with no button; the press and release with clickCount 1
        // then make a single left click.
        for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
            Json params{{"type", type}, {"x", point->first}, {"y", point->second}};
            if (std::string_view(type) != "mouseMoved") {
                params["button"] = "left";
                params["clickCount"] = 1;
            }
            if (!page_.send("Input.dispatchMouseEvent", std::move(params))) return false;
        }
        return true;
    }

private:
    scanner::browser::Page& page_;
};

// Member order matters: destruction runs in reverse, so the guarded page goes before the proxy it
// loads through, and the connection handle is released last.
class LocalCollectionPage final : public CollectionPage {
public:
    LocalCollectionPage(std::shared_ptr<scanner::browser::CdpConnection> connection,
                        std::unique_ptr<scanner::browser::Page> page, ProfileTimings timings, SpeedPageOptions speed)
        : connection_(std::move(connection)), page_(std::move(page)), timings_(std::move(timings)),
          speed_(std::move(speed)) {}

    FetchResult<GoogleProfileSection> read_business_profile(const std::string& place_url,
                                                           const std::string& collected_at) override {
        BrowserProfilePage profile_page(*page_);
        return collect_business_profile(profile_page, place_url, collected_at, timings_);
    }
    FetchResult<SpeedCapture> measure_website(const std::string& url, const std::string& collected_at) override {
        // Never in the collection's own page: only behind the proxy can the
        // site reach nothing that the fetch guard refuses.
        if (!proxy_) {
            // Started once and kept for later tries, whereas the guarded page is new each time.
            auto started = SpeedProxy::start(speed_.proxy);
            if (!started) return FetchError::browser(started.error().message);
            proxy_ = std::move(*started);
        }
        // The result is ignored, so a page that cannot be disposed of does not stop the new try.
        if (guarded_) {  // a second try starts afresh
            (void)dispose_guarded_speed_page(*connection_, *guarded_);
            guarded_.reset();
        }
        auto opened = open_guarded_speed_page(connection_, proxy_->server());
        if (!opened) return FetchError::browser("speed test page failed: " + opened.error().message);
        // Stored before measuring, so that current_url reports the measured page even when the
        // measurement fails.
        guarded_ = std::move(*opened);
        auto page = make_speed_page(*guarded_->page);
        // The qualification is needed: inside this class the plain name finds the member function,
        // not the namespace's.
        return reports::measure_website(*page, url, collected_at, speed_.timings);
    }
    Result<std::optional<std::string>> current_url() override {
        // The measured page, once there is one. evaluate gives the protocol's
        // RemoteObject; the address is its value.
        scanner::browser::Page& page = guarded_ ? *guarded_->page : *page_;
        auto remote = page.evaluate("window.location.href", {});
        if (!remote) return Error(remote.error().message);
        const Json href = remote->is_object() ? remote->value("value", Json()) : Json();
        // No address is a success without a value, distinct from a failed evaluation.
        if (!href.is_string() || href.get<std::string>().empty()) return std::optional<std::string>{};
        return std::optional<std::string>(href.get<std::string>());
    }

private:
    std::shared_ptr<scanner::browser::CdpConnection> connection_;
    std::unique_ptr<scanner::browser::Page> page_;
    ProfileTimings timings_;
    SpeedPageOptions speed_;
    std::unique_ptr<SpeedProxy> proxy_;
    std::optional<GuardedSpeedPage> guarded_;  // left to the browser's shut-down
};

}  // namespace

// An empty `now` selects the steady clock. The first window opens at construction.
ProxyRefusalLog::ProxyRefusalLog(std::shared_ptr<db::Database> db, Now now)
    : db_(std::move(db)), now_(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); })) {
    window_start_ = now_();
}

// Returns nothing when the refusal is to be dropped, otherwise how many were dropped since the
// last admitted line. With room in the window, keys A, A, A, B give 0, nothing, nothing, 2.
std::optional<std::size_t> ProxyRefusalLog::admit(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    // The new window starts at this call, not at a fixed multiple of kWindow. left_out_ is kept,
    // so the next admitted line still reports drops from the old window.
    if (now - window_start_ >= kWindow) {
        window_start_ = now;
        lines_ = 0;
        seen_.clear();
    }
    // The limit is tested first, so a key arriving at a full window is not stored and seen_ never
    // exceeds kMaxLines entries.
    if (lines_ >= kMaxLines || !seen_.insert(key).second) {
        ++left_out_;
        return std::nullopt;
    }
    ++lines_;
    // Handing over the count also clears it, so each dropped refusal is reported once.
    return std::exchange(left_out_, 0);
}

namespace {

std::string left_out_note(std::size_t left_out) {
    return left_out == 0 ? std::string() : fmt::format(" ({} more refusals were not logged)", left_out);
}

template <class T>
std::string shown_or_unknown(const std::optional<T>& v) {
    return v ? std::to_string(*v) : std::string("unknown");
}

}  // namespace

// Repeats are recognised by process id, or by user id when that is unknown; peers with neither
// share one key. Without a database only the application log gets the line.
void ProxyRefusalLog::foreign_peer(const ForeignPeer& peer) {
    const std::string key = peer.pid ? "pid " + std::to_string(*peer.pid) : "uid " + shown_or_unknown(peer.uid);
    auto left_out = admit(key);
    if (!left_out) return;
    const std::string description =
        fmt::format("The speed test proxy refused a connection from process {} (uid {}), which is not the audit's "
                    "browser",
                    shown_or_unknown(peer.pid), shown_or_unknown(peer.uid));
    app::log_warn("[ReportQueue] " + description + left_out_note(*left_out));
    if (!db_) return;
    nlohmann::json details{{"not_logged", *left_out}, {"port", peer.port}};
    details["pid"] = peer.pid ? nlohmann::json(*peer.pid) : nlohmann::json(nullptr);
    details["uid"] = peer.uid ? nlohmann::json(*peer.uid) : nlohmann::json(nullptr);
    db::write_system_log(*db_, models::LogCategory::system, models::LogSeverity::warning, "speed_proxy_refused",
                         description, details.dump());
}

// The key leaves out the reason, so a second refusal of the same host and port in a window is only
// counted, even for another reason. Its "to " prefix keeps it apart from the peer keys in the same
// set.
void ProxyRefusalLog::destination(const std::string& host, std::uint16_t port, const std::string& reason) {
    auto left_out = admit(fmt::format("to {}:{}", host, port));
    if (!left_out) return;
    app::log_warn(fmt::format("[ReportQueue] Speed test connection to {}:{} refused: {}{}", host, port, reason,
                              left_out_note(*left_out)));
}

// Callbacks the caller has already set are kept. The default ones hold the log by shared pointer,
// so it lives as long as they do, and every session opened through this opener shares its limits.
PageOpener local_page_opener(ProfileTimings profile_timings, SpeedPageOptions speed,
                             std::shared_ptr<ProxyRefusalLog> refusals) {
    if (!refusals) refusals = std::make_shared<ProxyRefusalLog>(nullptr);
    if (!speed.proxy.on_refused)
        speed.proxy.on_refused = [refusals](const std::string& host, std::uint16_t port, const std::string& reason) {
            refusals->destination(host, port, reason);
        };
    if (!speed.proxy.on_foreign_peer)
        speed.proxy.on_foreign_peer = [refusals](const ForeignPeer& peer) { refusals->foreign_peer(peer); };
    return [profile_timings, speed](scanner::engine::BrowserSession& session) -> Result<std::unique_ptr<CollectionPage>> {
        auto* browser = scanner::engine::local_browser(session);
        if (browser == nullptr) return Error("the browser session is closed");
        auto page = scanner::browser::prepare_page(browser->connection());
        if (!page) return Error(page.error().message);
        // The proxy serves this browser alone.
        SpeedPageOptions this_browser = speed;
        // Set on a copy made for this session, so one browser's identity never carries over to the
        // next call of the opener.
        auto identity = process_identity(browser->process().pid());
        if (!identity) return Error("the browser is no longer running");
        this_browser.proxy.browser = *identity;
        return std::unique_ptr<CollectionPage>(std::make_unique<LocalCollectionPage>(
            browser->connection(), std::move(*page), profile_timings, std::move(this_browser)));
    };
}

}  // namespace korvessa::reports
