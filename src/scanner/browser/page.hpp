#pragma once
// One browser page (tab) driven through a flattened DevTools session.
//
// Thread-safety: a Page may be used from several threads (its calls go
// through the shared, thread-safe CdpConnection), but its owner is expected
// to use it from one task at a time. Pages of one browser are independent.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "scanner/browser/cdp_connection.hpp"

namespace korvessa::scanner::browser {

// What the feed waits need of a page; the real Page implements it and unit
// tests script it.
class PageOps {
   public:
    virtual ~PageOps() = default;
    // Runtime.evaluate with the value returned by value; the result is the
    // protocol's RemoteObject ("type", "value", ...). A script exception is
    // a protocol error "JS threw: ...".
    virtual CdpResult<nlohmann::json> evaluate(std::string_view expression, const StopCondition& stop) = 0;
    // DOM.getDocument, then DOM.querySelector on its root: whether an
    // element matches. A missing node is false.
    virtual CdpResult<bool> selector_exists(std::string_view selector, const StopCondition& stop) = 0;
};

struct EvaluateOptions {
    bool return_by_value = true;
    bool await_promise = false;
};

class Page final : public PageOps {
   public:
    Page(std::shared_ptr<CdpConnection> connection, std::string target_id, std::string session_id);

    // A command addressed to this page's session.
    CdpResult<nlohmann::json> send(std::string_view method, nlohmann::json params = nlohmann::json::object(),
                                   const StopCondition& stop = {}, std::optional<Millis> timeout = {});

    // Page.navigate, then waits for the page's load event. The navigation's
    // own error ("net::ERR_...") fails it; so does no load event within the
    // connection's command time limit.
    CdpResult<void> navigate(const std::string& url, const StopCondition& stop = {});

    CdpResult<nlohmann::json> evaluate(std::string_view expression, const StopCondition& stop) override;
    CdpResult<nlohmann::json> evaluate_with(std::string_view expression, EvaluateOptions options,
                                            const StopCondition& stop = {});
    CdpResult<bool> selector_exists(std::string_view selector, const StopCondition& stop) override;

    // The serialised document type (when there is one) followed by the
    // document element's outer HTML.
    CdpResult<std::string> content(const StopCondition& stop = {});

    // Makes this page the browser's active target (before screenshots).
    CdpResult<void> activate(const StopCondition& stop = {});

    // Page.close.
    CdpResult<void> close(const StopCondition& stop = {});

    [[nodiscard]] const std::string& target_id() const { return target_id_; }
    [[nodiscard]] const std::string& session_id() const { return session_id_; }
    [[nodiscard]] CdpConnection& connection() const { return *connection_; }

   private:
    std::shared_ptr<CdpConnection> connection_;
    std::string target_id_;
    std::string session_id_;
    std::atomic<bool> page_domain_enabled_{false};
};

// Target.createTarget at `url`, then Target.attachToTarget with flatten.
// `new_window` false opens a tab in the existing window (one page at a time).
CdpResult<std::unique_ptr<Page>> open_page(const std::shared_ptr<CdpConnection>& connection,
                                           const std::string& url = "about:blank",
                                           const StopCondition& stop = {}, bool new_window = true);

// Text of a CDP error for messages.
inline const std::string& error_text(const CdpError& e) { return e.message; }

}  // namespace korvessa::scanner::browser
