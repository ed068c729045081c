#include "scanner/browser/page_prep.hpp"

#include <random>

namespace korvessa::scanner::browser {

const std::string_view kAcceptLanguageScript = R"JS((function () {
  var LANG = 'en-US,en;q=0.9';
  var originalFetch = window.fetch;
  window.fetch = function (input, init) {
    var next = Object.assign({}, init || {});
    next.headers = Object.assign({}, (init && init.headers) || {});
    next.headers['Accept-Language'] = LANG;
    return originalFetch.call(this, input, next);
  };
  var originalOpen = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function () {
    var result = originalOpen.apply(this, arguments);
    this.setRequestHeader('Accept-Language', LANG);
    return result;
  };
})())JS";

std::size_t pick_user_agent_index() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kUserAgents.size() - 1);
    return pick(generator);
}

nlohmann::json user_agent_override_params(std::string_view user_agent) {
    return nlohmann::json{{"userAgent", std::string(user_agent)}};
}

CdpResult<std::unique_ptr<Page>> prepare_page(const std::shared_ptr<CdpConnection>& connection,
                                              const StopCondition& stop) {
    auto page = open_page(connection, "about:blank", stop);
    if (!page) return page.error();
    const std::string_view agent = kUserAgents[pick_user_agent_index()];
    auto ua = (*page)->send("Network.setUserAgentOverride", user_agent_override_params(agent), stop);
    if (!ua) return ua.error();
    auto script = (*page)->evaluate(kAcceptLanguageScript, stop);
    if (!script) return script.error();
    return std::move(*page);
}

}  // namespace korvessa::scanner::browser
