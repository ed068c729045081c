#pragma once
// reports/audit: what collection learns of a business, and the sections document; no other reports/ folder.
// The website audit: the home page through the fetch guard, robots.txt and
// llms.txt beside it, the page checks, the blocked-page rule and the probe
// of the host's "www." sibling, turned into the four website-based
// sections of a report. Blocking; run it on the blocking pool.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "reports/audit/fetch_guard.hpp"
#include "reports/audit/sections.hpp"

namespace korvessa::reports {

struct WebsiteAudit {
    ContentSeoSection content_seo;
    ConversionTrackingSection conversion_tracking;
    TrustSecuritySection trust_security;  // spf and dmarc left null
    AiReadinessSection ai_readiness;
};

struct AuditBudgets {
    std::chrono::milliseconds home_page{20'000};
    std::chrono::milliseconds aux_file{kAuxFileBudget};
    std::chrono::milliseconds www_probe{10'000};
};

struct WwwProbeOutcome {
    struct Redirect {
        std::string location;
    };
    struct NoRedirect {};
    struct Inconclusive {};
    std::variant<Redirect, NoRedirect, Inconclusive> value;
};

FetchResult<WebsiteAudit> audit_website(const FetchEnv& env, std::string_view website_url,
                                        std::string_view collected_at, const GoogleProfileSection& profile,
                                        const AuditBudgets& budgets = {});

// "{scheme}://{host}" plus ":{port}" for a port that is not the scheme's default.
std::string site_origin(const util::Url& url);

// The sibling of the final URL's host ("www." added, or taken off); none
// when the URL has no host or refuses the sibling host.
std::optional<util::Url> www_sibling_url(const util::Url& final_url);

WwwProbeOutcome probe_www_sibling(const FetchEnv& env, const util::Url& sibling,
                                  std::chrono::milliseconds budget);

std::optional<bool> www_redirect_verdict(const WwwProbeOutcome& outcome, const util::Url& sibling,
                                         const util::Url& final_url);

}  // namespace korvessa::reports
