/*
 * Connects the report collection to a live browser page. The opener from local_page_opener() takes
 * a session, prepares a page on its browser's connection and wraps it in a LocalCollectionPage,
 * which owns it. The profile read, the speed measurement and the address query all work on that
 * one page, so each starts from wherever the one before left it. The profile read goes through
 * BrowserProfilePage, a short-lived adapter that turns its calls into page calls and protocol
 * commands. Failures come back as errors carrying the page's message, except in click(), which
 * answers true or false.
 */
#include "reports/collect_browser.hpp"

#include <nlohmann/json.hpp>

#include "reports/gbp.hpp"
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

// Borrows the page by reference, so it must not outlive the owner of that page.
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
        // The protocol leaves out "value" when an expression yields undefined; callers get a JSON
        // null for that instead of an error.
        if (!r->contains("value")) return Json(nullptr);
        return (*r)["value"];
    }
    Result<std::string> content() override {
        auto r = page_.content();
        if (!r) return Error(r.error().message);
        return Result<std::string>(boost::system::in_place_value, std::move(*r));
    }
    // Clicks with real mouse events at the element's position on screen. Each command feeds the
    // next: document root, matching node, script object, scroll, outline, point. Any step that
    // fails ends the click with false, so a missing element and a failed command look the same to
    // the caller.
    bool click(const std::string& selector) override {
        auto doc = page_.send("DOM.getDocument", Json{{"depth", 0}});
        if (!doc || !(*doc)["root"].is_object()) return false;
        auto found = page_.send("DOM.querySelector", Json{{"nodeId", (*doc)["root"]["nodeId"]}, {"selector", selector}});
        // querySelector reports no match as node id 0, not as an error.
        if (!found || !(*found)["nodeId"].is_number_integer() || (*found)["nodeId"].get<std::int64_t>() == 0)
            return false;
        const Json node_id = (*found)["nodeId"];
        auto resolved = page_.send("DOM.resolveNode", Json{{"nodeId", node_id}});
        if (!resolved || !(*resolved)["object"].is_object() || !(*resolved)["object"]["objectId"].is_string())
            return false;
        // The scroll function is async, so awaitPromise is needed to get its outcome rather than a
        // promise, and returnByValue to get the plain value tested below.
        auto scrolled = page_.send("Runtime.callFunctionOn",
                                   Json{{"objectId", (*resolved)["object"]["objectId"]},
                                        {"functionDeclaration", kScrollIntoView},
                                        {"awaitPromise", true},
                                        {"returnByValue", true}});
        // A string is the reason the element cannot be clicked; the function returns false when
        // all went well, so the test is for the type and not for truth.
        if (!scrolled || scrolled->contains("exceptionDetails") || (*scrolled)["result"]["value"].is_string())
            return false;
        // The outline must be read after the scroll, since scrolling moves the element and older
        // coordinates would miss it.
        auto quads = page_.send("DOM.getContentQuads", Json{{"nodeId", node_id}});
        if (!quads) return false;
        auto point = click_point_from_quads((*quads)["quads"]);
        if (!point) return false;
        // The order imitates a hand: move there, press, release. Only press and release carry a
        // button and a click count.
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
    LocalCollectionPage(std::unique_ptr<scanner::browser::Page> page, ProfileTimings timings)
        : page_(std::move(page)), speed_(make_speed_page(*page_)), timings_(std::move(timings)) {}

    FetchResult<GoogleProfileSection> read_business_profile(const std::string& place_url,
                                                           const std::string& collected_at) override {
        BrowserProfilePage profile_page(*page_);
        return collect_business_profile(profile_page, place_url, collected_at, timings_);
    }
    FetchResult<SpeedCapture> measure_website(const std::string& url, const std::string& collected_at) override {
        return reports::measure_website(*speed_, url, collected_at);
    }
    // Three outcomes: an error when the evaluation fails, an empty optional when there is no
    // usable address, otherwise the address.
    Result<std::optional<std::string>> current_url() override {
        // evaluate gives the protocol's RemoteObject; the address is its value.
        auto remote = page_->evaluate("window.location.href", {});
        if (!remote) return Error(remote.error().message);
        // value() throws on JSON that is not an object, hence the check before it.
        const Json href = remote->is_object() ? remote->value("value", Json()) : Json();
        if (!href.is_string() || href.get<std::string>().empty()) return std::optional<std::string>{};
        return std::optional<std::string>(href.get<std::string>());
    }

private:
    // Declaration order matters: speed_ is built from *page_, so page_ must be initialised before
    // it, and it is destroyed after it.
    std::unique_ptr<scanner::browser::Page> page_;
    std::unique_ptr<SpeedPage> speed_;
    ProfileTimings timings_;
};

}  // namespace

PageOpener local_page_opener(ProfileTimings profile_timings) {
    // The timings are captured by copy because the opener is called after this function has
    // returned.
    return [profile_timings](scanner::engine::BrowserSession& session) -> Result<std::unique_ptr<CollectionPage>> {
        auto* browser = scanner::engine::local_browser(session);
        if (browser == nullptr) return Error("the browser session is closed");
        auto page = scanner::browser::prepare_page(browser->connection());
        if (!page) return Error(page.error().message);
        return std::unique_ptr<CollectionPage>(std::make_unique<LocalCollectionPage>(std::move(*page), profile_timings));
    };
}

}  // namespace korvessa::reports
