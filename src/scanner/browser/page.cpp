#include "scanner/browser/page.hpp"

namespace korvessa::scanner::browser {

using nlohmann::json;

namespace {

constexpr std::string_view kContentScript =
    "(() => { const d = document.doctype; "
    "const head = d ? new XMLSerializer().serializeToString(d) : ''; "
    "const root = document.documentElement; "
    "return head + (root ? root.outerHTML : ''); })()";

}  // namespace

Page::Page(std::shared_ptr<CdpConnection> connection, std::string target_id, std::string session_id)
    : connection_(std::move(connection)),
      target_id_(std::move(target_id)),
      session_id_(std::move(session_id)) {}

CdpResult<json> Page::send(std::string_view method, json params, const StopCondition& stop,
                           std::optional<Millis> timeout) {
    return connection_->call(method, std::move(params), session_id_, timeout, stop);
}

CdpResult<void> Page::navigate(const std::string& url, const StopCondition& stop) {
    if (!page_domain_enabled_.load()) {
        auto enabled = send("Page.enable", json::object(), stop);
        if (!enabled) return enabled.error();
        page_domain_enabled_ = true;
    }
    const SteadyTime until = SteadyClock::now() + connection_->command_timeout();
    auto load = connection_->watch("Page.loadEventFired", session_id_);
    auto reply = send("Page.navigate", json{{"url", url}}, stop);
    if (!reply) return reply.error();
    if (reply->contains("errorText") && (*reply)["errorText"].is_string() &&
        !(*reply)["errorText"].get<std::string>().empty())
        return CdpError{CdpErrorKind::protocol, (*reply)["errorText"].get<std::string>()};
    // Without a loader the navigation stayed inside the document.
    if (!reply->contains("loaderId")) return {};
    const auto left = std::chrono::duration_cast<Millis>(until - SteadyClock::now());
    auto fired = load->wait(std::max(left, Millis{0}), stop);
    if (!fired) return fired.error();
    return {};
}

CdpResult<json> Page::evaluate(std::string_view expression, const StopCondition& stop) {
    return evaluate_with(expression, EvaluateOptions{}, stop);
}

CdpResult<json> Page::evaluate_with(std::string_view expression, EvaluateOptions options,
                                    const StopCondition& stop) {
    json params = {{"expression", std::string(expression)}};
    if (options.return_by_value) params["returnByValue"] = true;
    if (options.await_promise) params["awaitPromise"] = true;
    auto reply = send("Runtime.evaluate", std::move(params), stop);
    if (!reply) return reply.error();
    if (reply->contains("exceptionDetails"))
        return CdpError{CdpErrorKind::protocol, "JS threw: " + (*reply)["exceptionDetails"].dump()};
    if (!reply->contains("result")) return json_result(json::object());
    return json_result(std::move((*reply)["result"]));
}

CdpResult<bool> Page::selector_exists(std::string_view selector, const StopCondition& stop) {
    auto doc = send("DOM.getDocument", json{{"depth", 0}}, stop);
    if (!doc) return doc.error();
    const json& root = (*doc)["root"];
    if (!root.is_object() || !root.contains("nodeId")) return false;
    auto found = send("DOM.querySelector",
                      json{{"nodeId", root["nodeId"]}, {"selector", std::string(selector)}}, stop);
    if (!found) return found.error();
    return found->contains("nodeId") && (*found)["nodeId"].is_number_integer() &&
           (*found)["nodeId"].get<std::int64_t>() != 0;
}

CdpResult<std::string> Page::content(const StopCondition& stop) {
    auto value = evaluate(kContentScript, stop);
    if (!value) return value.error();
    if (!value->contains("value") || !(*value)["value"].is_string())
        return CdpError{CdpErrorKind::protocol, "page content is not text"};
    return (*value)["value"].get<std::string>();
}

CdpResult<void> Page::activate(const StopCondition& stop) {
    auto r = connection_->call("Target.activateTarget", json{{"targetId", target_id_}}, {}, {}, stop);
    if (!r) return r.error();
    return {};
}

CdpResult<void> Page::close(const StopCondition& stop) {
    auto r = send("Page.close", json::object(), stop);
    if (!r) return r.error();
    return {};
}

CdpResult<std::unique_ptr<Page>> open_page(const std::shared_ptr<CdpConnection>& connection,
                                           const std::string& url, const StopCondition& stop, bool new_window) {
    // A window of its own per page: a background tab of a shared window gets
    // no rendering frames, so its scroll events and animations would stall
    // while several searches run at once.
    auto created =
        connection->call("Target.createTarget", json{{"url", url}, {"newWindow", new_window}}, {}, {}, stop);
    if (!created) return created.error();
    if (!created->contains("targetId") || !(*created)["targetId"].is_string())
        return CdpError{CdpErrorKind::protocol, "Target.createTarget gave no targetId"};
    std::string target_id = (*created)["targetId"].get<std::string>();
    auto attached = connection->call("Target.attachToTarget",
                                     json{{"targetId", target_id}, {"flatten", true}}, {}, {}, stop);
    if (!attached) return attached.error();
    if (!attached->contains("sessionId") || !(*attached)["sessionId"].is_string())
        return CdpError{CdpErrorKind::protocol, "Target.attachToTarget gave no sessionId"};
    return std::make_unique<Page>(connection, std::move(target_id),
                                  (*attached)["sessionId"].get<std::string>());
}

}  // namespace korvessa::scanner::browser
