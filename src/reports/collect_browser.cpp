#include "reports/collect_browser.hpp"

#include "scanner/browser/page.hpp"
#include "scanner/browser/page_prep.hpp"
#include "scanner/engine/browser_adapter.hpp"

namespace korvessa::reports {

namespace {

class LocalCollectionPage final : public CollectionPage {
public:
    explicit LocalCollectionPage(std::unique_ptr<scanner::browser::Page> page)
        : page_(std::move(page)), speed_(make_speed_page(*page_)) {}

    FetchResult<GoogleProfileSection> read_business_profile(const std::string& place_url,
                                                           const std::string&) override {
        return FetchError::browser("the listing panel of " + place_url + " could not be read in this version");
    }
    FetchResult<SpeedCapture> measure_website(const std::string& url, const std::string& collected_at) override {
        return reports::measure_website(*speed_, url, collected_at);
    }
    Result<std::optional<std::string>> current_url() override {
        auto href = page_->evaluate("window.location.href", {});
        if (!href) return Error(href.error().message);
        if (!href->is_string() || href->get<std::string>().empty()) return std::optional<std::string>{};
        return std::optional<std::string>(href->get<std::string>());
    }

private:
    std::unique_ptr<scanner::browser::Page> page_;
    std::unique_ptr<SpeedPage> speed_;
};

}  // namespace

PageOpener local_page_opener() {
    return [](scanner::engine::BrowserSession& session) -> Result<std::unique_ptr<CollectionPage>> {
        auto* browser = scanner::engine::local_browser(session);
        if (browser == nullptr) return Error("the browser session is closed");
        auto page = scanner::browser::prepare_page(browser->connection());
        if (!page) return Error(page.error().message);
        return std::unique_ptr<CollectionPage>(std::make_unique<LocalCollectionPage>(std::move(*page)));
    };
}

}  // namespace korvessa::reports
