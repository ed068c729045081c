// Arbitrary bytes as an audited website's home page and its robots.txt: every
// page check of the website audit in its order (HTML parse, selectors,
// JSON-LD, texts, NAP, raw-source checks) and the HTTP speed fallback's title
// and text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reports/audit/page_checks.hpp"
#include "reports/audit/speed_fallback.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvessa::reports;
    // As fetched: the fetch guard replaces invalid UTF-8 (the matchers need valid text).
    const std::string page = korvessa::util::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));

    HtmlDocument doc(page);
    const auto title = first_element_text(doc, WebsiteSelector::title);
    (void)first_element_attr(doc, WebsiteSelector::meta_description, "content");
    const auto h1s = element_texts(doc, WebsiteSelector::h1);
    const auto tels = tel_link_addresses(doc);
    const std::string body = body_text(doc);
    (void)detect_blocked_page(title.value_or(""), readable_text(doc));
    (void)find_local_business_schema(doc);
    for (auto s : {WebsiteSelector::canonical, WebsiteSelector::og_title, WebsiteSelector::og_image})
        (void)first_element_attr(doc, s, s == WebsiteSelector::canonical ? "href" : "content");
    (void)viewport_allows_zoom(first_element_attr(doc, WebsiteSelector::viewport, "content"));

    GoogleProfileSection profile;
    profile.phone = "+1 (212) 555-0100";
    profile.address = "1 Main St, Springfield";
    (void)check_nap_consistency(profile, tels, body);
    (void)count_body_words(doc);
    (void)has_analytics(page);
    (void)has_pixel(page);
    (void)has_booking_or_contact(page);
    (void)has_mixed_content(page);

    (void)page_title_and_text(page);
    (void)robots_allows_ai_crawlers(page);
    return 0;
}
