/*
 * Measures a website by driving one slowed, phone-sized page load over the DevTools protocol, then
 * turns the page's own answers into a speed section and two JPEG images. measure_website sets the
 * order: emulation on, navigation, check for an error or block page, load figures, phone shot,
 * phone metrics cleared, desktop shot, throttling off. It reaches the page just through SpeedPage,
 * so the steps do not depend on a real browser. Script results come back as JSON and pass through
 * tolerant readers that leave unusable figures empty. A caller that opens a guarded page has to
 * dispose of it after a successful open.
 */
#include "reports/audit/speed_browser.hpp"

#include "reports/audit/conversions.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <thread>

#include "reports/audit/speed_fallback.hpp"
#include "scanner/browser/page.hpp"
#include "scanner/browser/page_prep.hpp"
#include "util/base64.hpp"
#include "util/file_write.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace {

using Json = nlohmann::json;
using scanner::browser::CdpError;
using scanner::browser::CdpErrorKind;
using scanner::browser::CdpResult;
using std::chrono::milliseconds;

// Counted in code points after trimming. The same limit decides whether measure_website looks a
// second time and whether check_page_reading then refuses the page.
constexpr std::size_t kMinReadableChars = 20;

// A status of 0 stands for "not reported" and passes check_page_reading. The text is cut at 2000
// UTF-16 units, which hold at least 1000 code points, well above the 600 that detect_blocked_page
// uses to tell a short page from a long one.
constexpr const char* kPageReadingScript = R"JS((() => {
  const nav = performance.getEntriesByType('navigation')[0];
  const status = nav && typeof nav.responseStatus === 'number' ? nav.responseStatus : 0;
  const title = document.title || '';
  const text = ((document.body && document.body.innerText) || '').trim().slice(0, 2000);
  return { status, title, text };
})())JS";

// Both observers ask for buffered entries, so events from before this script ran still arrive; the
// sleeps give their callbacks time to run. LCP is the latest candidate's start time, or null if
// there was none. CLS is the plain sum of shifts without recent input, and -1 marks an observer
// that threw, which finite_non_negative later turns into "no figure". With 30 resources and a
// navigation entry the request count is 31.
constexpr const char* kPerformanceScript = R"JS((async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let lcp = null;
  try {
    let best = null;
    const po = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (best === null || e.startTime > best) best = e.startTime;
    });
    po.observe({ type: 'largest-contentful-paint', buffered: true });
    await sleep(400);
    po.disconnect();
    lcp = best;
  } catch (e) { lcp = null; }
  let cls = 0;
  try {
    let sum = 0;
    const po = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (!e.hadRecentInput) sum += e.value;
    });
    po.observe({ type: 'layout-shift', buffered: true });
    await sleep(200);
    po.disconnect();
    cls = sum;
  } catch (e) { cls = -1; }
  const nav = performance.getEntriesByType('navigation')[0];
  const resources = performance.getEntriesByType('resource');
  let transferBytes = 0;
  for (const r of resources) transferBytes += r.transferSize || 0;
  if (nav) transferBytes += nav.transferSize || 0;
  return {
    lcpMs: lcp === null ? null : Math.round(lcp),
    cls: Math.round(cls * 1000) / 1000,
    ttfbMs: nav ? Math.round(nav.responseStart - nav.requestStart) : null,
    transferBytes,
    requestCount: resources.length + (nav ? 1 : 0),
  };
})())JS";

// Run between the figures and the screenshots so that both images show the top of the page. Its
// result is ignored, as a failed scroll is no reason to lose the measurement.
constexpr const char* kScrollTopScript = "(() => { window.scrollTo(0, 0); return true; })()";
// Evaluated after the phone metrics are cleared, so it gives the size of the real window and not
// 412 by 915.
constexpr const char* kViewportScript = "({ w: window.innerWidth, h: window.innerHeight })";

// Adapts a DevTools page to SpeedPage. It keeps a reference and owns nothing, so the Page must
// outlive it.
class DevToolsSpeedPage final : public SpeedPage {
   public:
    explicit DevToolsSpeedPage(scanner::browser::Page& page) : page_(page) {}

    CdpResult<Json> send(std::string_view method, Json params) override {
        return page_.send(method, std::move(params));
    }

    // The command and the wait for the load event share one limit: if the reply takes 4 s of 25 s,
    // the event has 21 s left.
    CdpResult<void> navigate(const std::string& url, milliseconds limit) override {
        const auto until = std::chrono::steady_clock::now() + limit;
        // The watch starts before the command is sent; a fast page could otherwise fire its load
        // event before anyone listens, and the wait would run into the limit.
        auto load = page_.connection().watch("Page.loadEventFired", page_.session_id());
        auto reply = page_.send("Page.navigate", Json{{"url", url}}, {}, limit);
        if (!reply) return reply.error();
        // A navigation that fails, for instance on a name that does not resolve, is still answered
        // with a successful reply, and only errorText tells of it.
        if (auto it = reply->find("errorText");
            it != reply->end() && it->is_string() && !it->get<std::string>().empty())
            return CdpError{CdpErrorKind::protocol, it->get<std::string>()};
        // The protocol omits loaderId for a navigation within the same document. No load event
        // follows then, so waiting for one would end in a timeout.
        if (!reply->contains("loaderId")) return {};
        auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
        // The reply may have used up the whole limit; the floor of zero keeps a negative duration
        // out of the wait.
        auto fired = load->wait(std::max(left, milliseconds{0}));
        if (!fired) return fired.error();
        return {};
    }

    CdpResult<void> activate() override { return page_.activate(); }

   private:
    scanner::browser::Page& page_;
};

std::optional<double> number_of(const Json& object, const char* key) {
    auto it = object.find(key);
    return json_number_value(it == object.end() ? nullptr : &*it);
}

// Empty for a missing, non-finite or negative figure, so the -1 that the performance script gives
// for a failed CLS does not reach the report as a value.
std::optional<double> finite_non_negative(const Json& object, const char* key) {
    auto v = number_of(object, key);
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    return *v == 0 ? 0.0 : *v;  // -0 counts as 0
}

// Reads a count without wrapping: negative numbers become 0, fractions are cut off (12.9 gives 12)
// and too large values stop at the 64-bit maximum. Only a missing or non-numeric entry gives
// nothing.
std::optional<std::uint64_t> saturating_u64(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    // Tested before the signed case because the JSON library also reports unsigned numbers as
    // integers, and one above the signed maximum would not survive that conversion.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) return std::max<std::int64_t>(0, it->get<std::int64_t>());
    const double d = it->get<double>();
    if (std::isnan(d) || d <= 0) return 0;
    // As a double this constant is rounded to 2^64, one more than the type can hold. The
    // comparison therefore includes equality, since casting an out-of-range double is undefined
    // behaviour.
    if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
}

FetchError browser_error(std::string_view what, const CdpError& e) {
    return FetchError::browser(fmt::format("{} failed: {}", what, e.message));
}

// Takes one screenshot and returns the decoded image bytes. The params choose format and clip,
// while `which` only names the image in errors, as in "mobile screenshot failed: no image data".
FetchResult<std::string> capture(SpeedPage& page, Json params, std::string_view which) {
    auto fail = [&](const std::string& why) {
        return FetchError::browser(fmt::format("{} screenshot failed: {}", which, why));
    };
    // The page must be in front first, because a background tab produces no frames to capture.
    if (auto a = page.activate(); !a) return fail(a.error().message);
    auto reply = page.send("Page.captureScreenshot", std::move(params));
    if (!reply) return fail(reply.error().message);
    auto it = reply->find("data");
    if (it == reply->end() || !it->is_string()) return fail("no image data");
    auto bytes = util::decode_base64_strict(it->get<std::string>());
    if (!bytes) return fail(bytes.error().message);
    return std::move(*bytes);
}

}  // namespace

std::unique_ptr<SpeedPage> make_speed_page(scanner::browser::Page& page) {
    return std::make_unique<DevToolsSpeedPage>(page);
}

// Builds the page in steps that each need the identifier from the one before: context, target,
// session, then the user agent. On success the context stays open and belongs to the caller.
CdpResult<GuardedSpeedPage> open_guarded_speed_page(
    const std::shared_ptr<scanner::browser::CdpConnection>& connection, const std::string& proxy_server) {
    // A browser leaves loopback addresses out of any proxy unless the bypass
    // list says "<-loopback>"; here they go to the proxy, which refuses them.
    auto context = connection->call("Target.createBrowserContext",
                                    Json{{"proxyServer", proxy_server}, {"proxyBypassList", "<-loopback>"}});
    // No context exists yet at this point, so there is nothing to dispose of and the error is
    // returned directly.
    if (!context) return context.error();
    auto id = context->find("browserContextId");
    if (id == context->end() || !id->is_string())
        return CdpError{CdpErrorKind::protocol, "Target.createBrowserContext gave no browserContextId"};
    GuardedSpeedPage out;
    out.context_id = id->get<std::string>();
    // Every later failure goes through here. Disposing of the context also closes a target already
    // created in it; an error from the disposal is dropped so that the caller sees the first
    // cause.
    auto fail = [&](CdpError e) -> CdpResult<GuardedSpeedPage> {
        (void)dispose_guarded_speed_page(*connection, out);
        return e;
    };
    // A window of its own: a background tab gets no rendering frames.
    auto created = connection->call(
        "Target.createTarget",
        Json{{"url", "about:blank"}, {"browserContextId", out.context_id}, {"newWindow", true}});
    if (!created) return fail(created.error());
    if (!created->contains("targetId") || !(*created)["targetId"].is_string())
        return fail(CdpError{CdpErrorKind::protocol, "Target.createTarget gave no targetId"});
    std::string target_id = (*created)["targetId"].get<std::string>();
    // With flatten, the session's messages travel over this same connection and are told apart by
    // their sessionId.
    auto attached = connection->call("Target.attachToTarget", Json{{"targetId", target_id}, {"flatten", true}});
    if (!attached) return fail(attached.error());
    if (!attached->contains("sessionId") || !(*attached)["sessionId"].is_string())
        return fail(CdpError{CdpErrorKind::protocol, "Target.attachToTarget gave no sessionId"});
    out.page = std::make_unique<scanner::browser::Page>(connection, std::move(target_id),
                                                        (*attached)["sessionId"].get<std::string>());
    const std::string_view agent = scanner::browser::kUserAgents[scanner::browser::pick_user_agent_index()];
    // Set while the page is still on about:blank, so that the very first request to the website
    // already carries this user agent.
    if (auto ua = out.page->send("Network.setUserAgentOverride", scanner::browser::user_agent_override_params(agent));
        !ua)
        return fail(ua.error());
    if (auto script = out.page->evaluate(scanner::browser::kAcceptLanguageScript, {}); !script)
        return fail(script.error());
    return out;
}

CdpResult<void> dispose_guarded_speed_page(scanner::browser::CdpConnection& connection,
                                           const GuardedSpeedPage& page) {
    // Only context_id is read, so this also works for a half-built value whose page is still null,
    // as on the failure path of open_guarded_speed_page.
    auto r = connection.call("Target.disposeBrowserContext", Json{{"browserContextId", page.context_id}});
    if (!r) return r.error();
    return {};
}

// The parent of profile_dir must exist already, since mkdir creates one level at a time; for the
// same reason the profile folder comes before "Default" in the list.
Result<void> write_speed_browser_preferences(const std::filesystem::path& profile_dir) {
    // Private like the folder the browser launch makes; a link is refused.
    for (const auto& dir : {profile_dir, profile_dir / "Default"}) {
        // An existing folder is accepted and keeps its permissions; the 0700 mode applies only to
        // one created here.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return Error(fmt::format("cannot create {}: {}", dir.string(), util::os_error_text(errno)));
        struct stat st {};
        // EEXIST is also reported for a plain file or a link, so the type is checked afterwards.
        // lstat looks at the link itself, where stat would follow it and see a folder.
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Error(fmt::format("{} is not a folder", dir.string()));
    }
    return util::write_file_replacing(profile_dir / "Default" / "Preferences",
                                      R"({"webrtc":{"ip_handling_policy":"disable_non_proxied_udp"}})");
}

FetchResult<Json> evaluate_by_value(SpeedPage& page, std::string_view expression) {
    auto reply = page.send(
        "Runtime.evaluate",
        Json{{"expression", std::string(expression)}, {"returnByValue", true}, {"awaitPromise", true}});
    if (!reply) return FetchError::browser("Runtime.evaluate failed: " + reply.error().message);
    // A script that throws still gives a successful protocol reply, so this has to be checked
    // before the value is read.
    if (auto ex = reply->find("exceptionDetails"); ex != reply->end())
        return FetchError::browser("JS threw: " + ex->dump());
    auto result = reply->find("result");
    // A script result of null has a "value" and is returned as JSON null. undefined has none and
    // ends here, with type=undefined in the message.
    if (result == reply->end() || !result->is_object() || !result->contains("value")) {
        std::string type = "<none>";
        std::string description = "<none>";
        if (result != reply->end() && result->is_object()) {
            if (auto t = result->find("type"); t != result->end() && t->is_string())
                type = t->get<std::string>();
            if (auto d = result->find("description"); d != result->end() && d->is_string())
                description = d->get<std::string>();
        }
        return FetchError::browser(
            fmt::format("no by-value result (type={}, description={})", type, description));
    }
    // The tag names the value side outright, because Json can be built from a great many types and
    // a bare return would lean on overload resolution.
    return FetchResult<Json>(boost::system::in_place_value, (*result)["value"]);
}

// Puts network and CPU back to full speed: a throughput of -1 means no limit, and a CPU rate of 1
// means no slowdown.
FetchResult<void> reset_throttling(SpeedPage& page) {
    auto net = page.send(
        "Network.emulateNetworkConditions",
        Json{{"offline", false}, {"latency", 0.0}, {"downloadThroughput", -1.0}, {"uploadThroughput", -1.0}});
    if (!net) return browser_error("reset EmulateNetworkConditions", net.error());
    auto cpu = page.send("Emulation.setCPUThrottlingRate", Json{{"rate", 1.0}});
    if (!cpu) return browser_error("reset SetCPUThrottlingRate", cpu.error());
    return {};
}

// Never fails: whatever is missing or of the wrong type keeps its default, so a non-object gives
// status 0 and empty strings.
PageReading page_reading_from_json(const Json& value) {
    PageReading out;
    if (!value.is_object()) return out;
    if (auto s = value.find("status"); s != value.end()) {
        // The status is capped before the narrowing cast; 70000 becomes 65535, where a bare cast
        // would wrap it to 4464.
        if (s->is_number_unsigned())
            out.status = static_cast<std::uint16_t>(std::min<std::uint64_t>(s->get<std::uint64_t>(), 65535));
        else if (s->is_number_integer() && s->get<std::int64_t>() >= 0)
            out.status = static_cast<std::uint16_t>(std::min<std::int64_t>(s->get<std::int64_t>(), 65535));
    }
    if (auto t = value.find("title"); t != value.end() && t->is_string()) out.title = t->get<std::string>();
    if (auto t = value.find("text"); t != value.end() && t->is_string()) out.text = t->get<std::string>();
    return out;
}

// The first matching rule decides the error: status, then length, then phrases. A page whose whole
// text is "Access denied" has 13 characters and is therefore reported as having no readable
// content, not by its phrase.
std::optional<FetchError> check_page_reading(std::uint16_t status, std::string_view title,
                                             std::string_view text) {
    if (status >= 400) return FetchError::unexpected_status(status);
    if (util::count_code_points(util::trim_unicode(text)) < kMinReadableChars)
        return FetchError::blocked_by_site("the page rendered no readable content");
    return detect_blocked_page(title, text);
}

PerfFigures perf_figures_from_json(const Json& value) {
    PerfFigures out;
    if (!value.is_object()) return out;
    out.lcp_ms = finite_non_negative(value, "lcpMs");
    out.cls = finite_non_negative(value, "cls");
    out.ttfb_ms = finite_non_negative(value, "ttfbMs");
    out.transfer_bytes = saturating_u64(value, "transferBytes");
    // A count that does not fit 32 bits is left empty, not capped, unlike the byte total above.
    if (auto n = saturating_u64(value, "requestCount"); n && *n < 4294967296ULL)
        out.request_count = static_cast<std::uint32_t>(*n);
    return out;
}

// Runs the whole test on an open page. The steps depend on one another: the figures and the phone
// image need the emulated phone, the desktop image needs it gone, and throttling is lifted last.
FetchResult<SpeedCapture> measure_website(SpeedPage& page, const std::string& url,
                                          std::string_view collected_at, const SpeedTimings& timings) {
    // Every pause goes through here, so a caller that supplies timings.sleep can run the sequence
    // without real waiting.
    auto sleep = [&](milliseconds d) {
        if (timings.sleep)
            timings.sleep(d);
        else
            std::this_thread::sleep_for(d);
    };
    if (auto r = page.send("Page.enable", Json::object()); !r) return browser_error("Page.enable", r.error());
    if (auto r = page.send("Network.enable", Json::object()); !r)
        return browser_error("Network.enable", r.error());
    // Emulation is in place before the navigation, so the page picks its phone layout and loads
    // under these limits from the first request.
    if (auto r =
            page.send("Emulation.setDeviceMetricsOverride",
                      Json{{"width", 412}, {"height", 915}, {"deviceScaleFactor", 2.0}, {"mobile", true}});
        !r)
        return browser_error("SetDeviceMetricsOverride", r.error());
    // Throughput is in bytes per second: 200000 is 1.6 Mbit/s down and 93750 is 750 kbit/s up.
    // Latency is in milliseconds.
    if (auto r = page.send("Network.emulateNetworkConditions", Json{{"offline", false},
                                                                    {"latency", 150.0},
                                                                    {"downloadThroughput", 200000.0},
                                                                    {"uploadThroughput", 93750.0},
                                                                    {"connectionType", "cellular3g"}});
        !r)
        return browser_error("EmulateNetworkConditions", r.error());
    // A rate of 4 makes the CPU four times slower.
    if (auto r = page.send("Emulation.setCPUThrottlingRate", Json{{"rate", 4.0}}); !r)
        return browser_error("SetCPUThrottlingRate", r.error());

    // From here on a failure undoes the throttling first (its own failure ignored).
    auto fail = [&](FetchError e) -> FetchError {
        (void)reset_throttling(page);
        return e;
    };

    const auto nav_seconds = std::chrono::duration_cast<std::chrono::seconds>(timings.navigation).count();
    if (auto nav = page.navigate(url, timings.navigation); !nav) {
        if (nav.error().kind == CdpErrorKind::timeout)
            return fail(FetchError::timed_out(
                fmt::format("navigation to {} did not finish within {}s", url, nav_seconds)));
        return fail(
            FetchError::browser(fmt::format("navigation to {} failed: {}", url, nav.error().message)));
    }
    // Pages often go on drawing after the load event; this pause lets late content arrive before
    // the text and figures are read.
    sleep(timings.settle);

    // If the reading script itself fails, the page check is skipped and the measurement goes on.
    if (auto first = evaluate_by_value(page, kPageReadingScript)) {
        PageReading reading = page_reading_from_json(*first);
        // A nearly empty page may just be slow to render, so it gets one more look before it is
        // judged. If the second reading fails, the first one stands.
        if (util::count_code_points(util::trim_unicode(reading.text)) < kMinReadableChars) {
            sleep(timings.second_look);
            if (auto second = evaluate_by_value(page, kPageReadingScript))
                reading = page_reading_from_json(*second);
        }
        if (auto bad = check_page_reading(reading.status, reading.title, reading.text)) return fail(*bad);
    }

    // A failed performance script leaves every figure empty but does not fail the measurement; the
    // screenshots are still taken.
    PerfFigures figures;
    // Read before the phone metrics are cleared, since the change to the desktop size can move the
    // layout and add to the CLS sum.
    if (auto perf = evaluate_by_value(page, kPerformanceScript)) figures = perf_figures_from_json(*perf);
    (void)evaluate_by_value(page, kScrollTopScript);

    auto mobile =
        capture(page,
                Json{{"format", "jpeg"},
                     {"quality", 82},
                     {"clip", {{"x", 0}, {"y", 0}, {"width", 412}, {"height", 915}, {"scale", 1.0}}}},
                "mobile");
    if (!mobile) return fail(mobile.error());
    // Clearing the metrics lets the already loaded page lay itself out at window size, so the
    // desktop image needs no second load.
    if (auto r = page.send("Emulation.clearDeviceMetricsOverride", Json::object()); !r)
        return fail(browser_error("ClearDeviceMetricsOverride", r.error()));

    // Without a clip the browser captures the current viewport, which is the fallback when the
    // window size cannot be read.
    Json desktop_params{{"format", "jpeg"}, {"quality", 82}};
    if (auto size = evaluate_by_value(page, kViewportScript); size && size->is_object()) {
        auto w = number_of(*size, "w");
        auto h = number_of(*size, "h");
        // The image is scaled down to at most 1280 wide: a window of 1920 by 1080 gets scale 0.667
        // and comes out as 1280 by 720, while one of 1024 keeps scale 1. The check for positive
        // sizes rules out an empty clip.
        if (w && h && *w > 0 && *h > 0)
            desktop_params["clip"] = {
                {"x", 0}, {"y", 0}, {"width", *w}, {"height", *h}, {"scale", *w > 1280 ? 1280 / *w : 1.0}};
    }
    auto desktop = capture(page, std::move(desktop_params), "desktop");
    if (!desktop) return fail(desktop.error());
    // Here a failed reset does fail the measurement, unlike in `fail`, where the earlier error
    // matters more. It returns directly because `fail` would only try the same reset again.
    if (auto r = reset_throttling(page); !r) return r.error();

    SpeedMeasurement::Local local;
    local.lcp_ms = figures.lcp_ms;
    local.cls = figures.cls;
    local.ttfb_ms = figures.ttfb_ms;
    local.transfer_bytes = figures.transfer_bytes;
    local.request_count = figures.request_count;
    SpeedCapture out;
    out.section.measurement = SpeedMeasurement{local};
    out.section.website_url = url;
    out.section.collected_at = std::string(collected_at);
    out.section.source = std::string(kSourceSpeedBrowser);
    out.desktop_jpeg = std::move(*desktop);
    out.mobile_jpeg = std::move(*mobile);
    return out;
}

}  // namespace korvessa::reports
