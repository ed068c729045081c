#include "reports/collect/collect_browser.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>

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

class BrowserProfilePage final : public ProfilePage {
public:
    explicit BrowserProfilePage(scanner::browser::Page& page) : page_(page) {}

    Result<void> navigate(const std::string& url) override {
        if (auto r = page_.navigate(url); !r) return Error(r.error().message);
        return {};
    }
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
    bool click(const std::string& selector) override {
        auto doc = page_.send("DOM.getDocument", Json{{"depth", 0}});
        if (!doc || !(*doc)["root"].is_object()) return false;
        auto found = page_.send("DOM.querySelector", Json{{"nodeId", (*doc)["root"]["nodeId"]}, {"selector", selector}});
        if (!found || !(*found)["nodeId"].is_number_integer() || (*found)["nodeId"].get<std::int64_t>() == 0)
            return false;
        const Json node_id = (*found)["nodeId"];
        auto resolved = page_.send("DOM.resolveNode", Json{{"nodeId", node_id}});
        if (!resolved || !(*resolved)["object"].is_object() || !(*resolved)["object"]["objectId"].is_string())
            return false;
        auto scrolled = page_.send("Runtime.callFunctionOn",
                                   Json{{"objectId", (*resolved)["object"]["objectId"]},
                                        {"functionDeclaration", kScrollIntoView},
                                        {"awaitPromise", true},
                                        {"returnByValue", true}});
        if (!scrolled || scrolled->contains("exceptionDetails") || (*scrolled)["result"]["value"].is_string())
            return false;
        auto quads = page_.send("DOM.getContentQuads", Json{{"nodeId", node_id}});
        if (!quads) return false;
        auto point = click_point_from_quads((*quads)["quads"]);
        if (!point) return false;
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
            auto started = SpeedProxy::start(speed_.proxy);
            if (!started) return FetchError::browser(started.error().message);
            proxy_ = std::move(*started);
        }
        if (guarded_) {  // a second try starts afresh
            (void)dispose_guarded_speed_page(*connection_, *guarded_);
            guarded_.reset();
        }
        auto opened = open_guarded_speed_page(connection_, proxy_->server());
        if (!opened) return FetchError::browser("speed test page failed: " + opened.error().message);
        guarded_ = std::move(*opened);
        auto page = make_speed_page(*guarded_->page);
        return reports::measure_website(*page, url, collected_at, speed_.timings);
    }
    Result<std::optional<std::string>> current_url() override {
        // The measured page, once there is one. evaluate gives the protocol's
        // RemoteObject; the address is its value.
        scanner::browser::Page& page = guarded_ ? *guarded_->page : *page_;
        auto remote = page.evaluate("window.location.href", {});
        if (!remote) return Error(remote.error().message);
        const Json href = remote->is_object() ? remote->value("value", Json()) : Json();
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

PageOpener local_page_opener(ProfileTimings profile_timings, SpeedPageOptions speed) {
    if (!speed.proxy.on_refused)
        speed.proxy.on_refused = [](const std::string& host, std::uint16_t port, const std::string& reason) {
            std::fputs(fmt::format("[ReportQueue] Speed test connection to {}:{} refused: {}\n", host, port, reason)
                           .c_str(),
                       stderr);
        };
    if (!speed.proxy.on_foreign_peer)
        speed.proxy.on_foreign_peer = [](std::uint16_t peer_port) {
            std::fputs(fmt::format("[ReportQueue] Speed test proxy turned away a connection from outside the "
                                   "browser (port {})\n",
                                   peer_port)
                           .c_str(),
                       stderr);
        };
    return [profile_timings, speed](scanner::engine::BrowserSession& session) -> Result<std::unique_ptr<CollectionPage>> {
        auto* browser = scanner::engine::local_browser(session);
        if (browser == nullptr) return Error("the browser session is closed");
        auto page = scanner::browser::prepare_page(browser->connection());
        if (!page) return Error(page.error().message);
        // The proxy serves this browser alone.
        SpeedPageOptions this_browser = speed;
        this_browser.proxy.browser_group = browser->process().pid();
        return std::unique_ptr<CollectionPage>(std::make_unique<LocalCollectionPage>(
            browser->connection(), std::move(*page), profile_timings, std::move(this_browser)));
    };
}

}  // namespace korvessa::reports
