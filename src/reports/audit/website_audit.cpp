#include "reports/audit/website_audit.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "reports/audit/page_checks.hpp"
#include "reports/audit/speed_fallback.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace {

using Clock = std::chrono::steady_clock;

void debug_line(const std::string& line) { spdlog::debug("[korvessa_lib::reports::website] {}", line); }

using util::ascii_lower;

}  // namespace

std::string site_origin(const util::Url& url) {
    std::string out = url.scheme + "://" + url.host.value_or("");
    if (url.port) out += fmt::format(":{}", *url.port);
    return out;
}

std::optional<util::Url> www_sibling_url(const util::Url& final_url) {
    if (!final_url.host || final_url.host->empty()) return std::nullopt;
    const std::string host = ascii_lower(*final_url.host);
    const std::string sibling_host = host.starts_with("www.") ? host.substr(4) : "www." + host;
    if (sibling_host.empty()) return std::nullopt;
    // Re-parsed so that a host the URL rules refuse (an IP address given a
    // "www." label) gives no probe.
    util::Url probe = final_url;
    // Only the host changes; scheme, port, path and query stay those of the final URL, so the
    // probe asks the sibling for the same page.
    probe.host = sibling_host;
    auto parsed = util::parse_url(probe.serialize());
    if (!parsed || !parsed->host || ascii_lower(*parsed->host) != sibling_host) return std::nullopt;
    return parsed;
}

WwwProbeOutcome probe_www_sibling(const FetchEnv& env, const util::Url& sibling,
                                  std::chrono::milliseconds budget) {
    // One deadline covers both the check and the request: if the check uses 3 s of a 10 s budget,
    // the request gets about 7 s.
    const auto deadline = Clock::now() + budget;
    auto checked = check_fetch_target(env, sibling.serialize(), deadline);
    if (!checked) {
        // A blocked target says nothing about how the site redirects, so it stays unknown. Any
        // other refusal counts as a sibling that does not redirect.
        if (checked.error().kind == FetchError::Kind::TargetBlocked) return {WwwProbeOutcome::Inconclusive{}};
        return {WwwProbeOutcome::NoRedirect{}};
    }
    auto left = remaining_fetch_budget(deadline);
    if (!left) return {WwwProbeOutcome::Inconclusive{}};
    auto response = env.transport->get_head(pinned_request_for(*checked, *left));
    if (!response) {
        // A connection failure is a real answer, as nothing there could send a redirect; other
        // transport errors leave the question open.
        if (util::is_connection_failure(response.error().code)) return {WwwProbeOutcome::NoRedirect{}};
        debug_line("www sibling probe inconclusive: " + response.error().message);
        return {WwwProbeOutcome::Inconclusive{}};
    }
    // Only the first response is looked at and no redirect is followed. A redirect status without
    // a usable Location is inconclusive rather than a "no".
    if (is_followed_redirect(response->status)) {
        if (response->location && is_usable_location(*response->location))
            return {WwwProbeOutcome::Redirect{*response->location}};
        return {WwwProbeOutcome::Inconclusive{}};
    }
    return {WwwProbeOutcome::NoRedirect{}};
}

std::optional<bool> www_redirect_verdict(const WwwProbeOutcome& outcome, const util::Url& sibling,
                                         const util::Url& final_url) {
    if (const auto* r = std::get_if<WwwProbeOutcome::Redirect>(&outcome.value)) {
        // A relative Location is resolved against the sibling, so "/home" stays on the sibling's
        // own origin and gives false.
        auto target = util::parse_url(r->location, &sibling);
        if (!target) return std::nullopt;
        return site_origin(*target) == site_origin(final_url);
    }
    if (std::holds_alternative<WwwProbeOutcome::NoRedirect>(outcome.value)) return false;
    return std::nullopt;
}

FetchResult<WebsiteAudit> audit_website(const FetchEnv& env, std::string_view website_url,
                                        std::string_view collected_at, const GoogleProfileSection& profile,
                                        const AuditBudgets& budgets) {
    // The check and all redirects of the home page draw on this single deadline.
    const Deadline home_deadline = Clock::now() + budgets.home_page;
    auto checked = check_fetch_target(env, website_url, home_deadline);
    if (!checked) return checked.error();
    auto page = fetch_following_redirects(env, home_deadline, *checked, kHomePageBodyLimit);
    if (!page) return page.error();
    // Taken from the URL after redirects, so robots.txt and llms.txt are asked of the host that
    // really served the page.
    const std::string origin = site_origin(page->final_url);

    // Three states, because a missing robots.txt means crawlers are allowed while a failed fetch
    // must leave that answer unset.
    enum class Robots { found, missing, failed };
    Robots robots = Robots::failed;
    std::string robots_body;
    auto robots_fetch = fetch_aux_file(env, origin, "robots.txt", budgets.aux_file);
    if (auto* f = std::get_if<AuxFetch::Found>(&robots_fetch.value)) {
        robots = Robots::found;
        robots_body = std::move(f->body);
    } else if (std::holds_alternative<AuxFetch::Missing>(robots_fetch.value)) {
        robots = Robots::missing;
    } else {
        debug_line("robots.txt fetch degraded: " + std::get<AuxFetch::Failed>(robots_fetch.value).message);
    }

    bool llms_present = false;
    auto llms_fetch = fetch_aux_file(env, origin, "llms.txt", budgets.aux_file);
    if (auto* f = std::get_if<AuxFetch::Found>(&llms_fetch.value)) {
        // A file that is empty or holds only white space counts as absent.
        llms_present = !util::is_blank_unicode(f->body);
    } else if (auto* failed = std::get_if<AuxFetch::Failed>(&llms_fetch.value)) {
        debug_line("llms.txt fetch degraded: " + failed->message);
    }

    const std::string final_text = page->final_url.serialize();
    auto final_url = util::parse_url(final_text);
    if (!final_url)
        return FetchError::fetch_failed(
            fmt::format("final URL unparseable ({}): {}", final_text, "invalid URL syntax"));

    HtmlDocument doc(page->body);
    const auto title = first_element_text(doc, WebsiteSelector::title);
    const auto meta_description = first_element_attr(doc, WebsiteSelector::meta_description, "content");
    const auto h1s = element_texts(doc, WebsiteSelector::h1);
    const auto tels = tel_link_addresses(doc);
    const std::string body = body_text(doc);
    // Has to come before the sections are filled, or a block page would be assessed as the site's
    // own content. Coming before the sibling probe, it also saves that request.
    if (auto blocked = detect_blocked_page(title.value_or(""), readable_text(doc))) return *blocked;

    const std::string source = website_fetched_source(collected_at, final_text);
    // A missing element, a missing attribute and an empty value all give false.
    auto non_empty_attr = [&](WebsiteSelector s, const char* name) {
        auto v = first_element_attr(doc, s, name);
        return v && !v->empty();
    };
    const bool local_business = find_local_business_schema(doc);

    // Stays empty when there is no sibling to probe or the probe was inconclusive, so "not known"
    // is kept apart from "does not redirect".
    std::optional<bool> www_redirects;
    if (auto sibling = www_sibling_url(*final_url))
        www_redirects =
            www_redirect_verdict(probe_www_sibling(env, *sibling, budgets.www_probe), *sibling, *final_url);

    WebsiteAudit out;
    auto& seo = out.content_seo;
    seo.title = title;
    seo.meta_description = meta_description;
    // Whole even for a page too large to parse as fetched; unknown (not
    // assessed, rather than zero) for one that could not be parsed at all.
    seo.h1_count = count_h1_headings(doc);
    if (!h1s.empty()) seo.h1_text = h1s.front();
    seo.has_localbusiness_schema = local_business;
    seo.has_canonical = non_empty_attr(WebsiteSelector::canonical, "href");
    seo.has_og_title = non_empty_attr(WebsiteSelector::og_title, "content");
    seo.has_og_image = non_empty_attr(WebsiteSelector::og_image, "content");
    seo.viewport_ok = viewport_allows_zoom(first_element_attr(doc, WebsiteSelector::viewport, "content"));
    seo.nap_consistent = check_nap_consistency(profile, tels, body);
    seo.word_count = count_page_words(doc);
    seo.website_url = final_text;

    auto& conv = out.conversion_tracking;
    conv.has_click_to_call = !tels.empty();
    conv.has_analytics = has_analytics(page->body);
    conv.has_pixel = has_pixel(page->body);
    conv.has_booking_or_contact = has_booking_or_contact(page->body);
    conv.website_url = final_text;

    auto& trust = out.trust_security;
    // An https address alone is not enough: mixed content in the page makes this false.
    trust.https = final_url->scheme == "https" && !has_mixed_content(page->body);
    trust.www_redirects = www_redirects;
    trust.website_url = final_text;

    auto& ai = out.ai_readiness;
    // After a failed fetch neither line assigns anything.
    if (robots == Robots::found) ai.ai_crawlers_allowed = robots_allows_ai_crawlers(robots_body);
    if (robots == Robots::missing) ai.ai_crawlers_allowed = true;
    ai.structured_data = local_business;
    ai.llms_txt = llms_present;
    ai.robots_url = origin + "/robots.txt";

    // All four sections carry the same time and source text, as they come from one fetch of the
    // page.
    for (auto* s : {&seo.collected_at, &conv.collected_at, &trust.collected_at, &ai.collected_at})
        *s = std::string(collected_at);
    for (auto* s : {&seo.source, &conv.source, &trust.source, &ai.source}) *s = source;
    return out;
}

}  // namespace korvessa::reports
