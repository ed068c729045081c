// Rules of the website checks: content and SEO, conversion and tracking,
// trust and security, AI readiness.
#include "reports/score/score_checks.hpp"
#include "util/text.hpp"

namespace korvessa::reports::checks {

namespace {

using St = CheckStatus;

constexpr std::string_view kRecH1 =
    "Add one clear H1 headline that names your main service and city so visitors and search engines "
    "understand the "
    "page immediately.";
// One text serves both the blank and the overlong description, so its wording has to fit either
// case.
constexpr std::string_view kRecMeta =
    "Write a meta description between 50 and 160 characters that names your service and city and gives "
    "customers "
    "a reason to click.";
// One text covers a missing title, a missing image or both, because open_graph does not report
// which tag was absent.
constexpr std::string_view kRecOg =
    "Add Open Graph title and image tags so your page previews look right when shared on social media and "
    "chat "
    "apps.";
// Used for the fail and the partial band alike, so it must read well for an almost empty page and
// for one with 599 words.
constexpr std::string_view kRecThin =
    "Expand the page text past 600 words with your services, the areas you serve, FAQs, and answers to the "
    "questions customers actually ask.";

// One heading or more passes, a measured zero fails, and a count that was not measured is left out
// of the score. With the check's weight of 6, a page without an H1 costs the category 6 points.
Finding h1(const ContentSeoSection& s) {
    const auto& r = check_row("seo_missing_h1");
    // The empty optional has to be sorted out before the dereferences below. It also keeps "nobody
    // counted" apart from "counted and found none", which would otherwise both look like a
    // failure.
    if (!s.h1_count) return not_assessed_finding(r);
    if (*s.h1_count >= 1)
        return new_finding(r, St::pass,
                           util::count_noun(*s.h1_count, "H1 heading", "H1 headings") + " found.", "");
    return new_finding(r, St::fail, "No H1 heading found.", kRecH1);
}

// The length is counted in code points, so an accented letter stored as two bytes counts once. A
// description that is present but blank fails, one over 160 is partial, and other lengths up to
// 160 pass.
Finding meta_description(const ContentSeoSection& s) {
    const auto& r = check_row("seo_meta_description_missing_or_long");
    if (!s.meta_description) return not_assessed_finding(r);
    const auto n = util::count_code_points(*s.meta_description);
    // The evidence is built before the verdict because all three outcomes quote the same count.
    // For a description made only of spaces it gives the number of those spaces, not zero.
    const std::string evidence =
        "Meta description is " + util::count_noun(static_cast<std::int64_t>(n), "char", "chars") + ".";
    // This test must stay ahead of the length test: 200 spaces would otherwise earn a partial
    // result instead of a failure.
    if (util::is_blank_unicode(*s.meta_description)) return new_finding(r, St::fail, evidence, kRecMeta);
    // Exactly 160 still passes and 161 is partial. The check weighs 3, and half of that rounded
    // down is 1, so an overlong description costs one point where a blank one costs three.
    if (n > 160) return new_finding(r, St::partial, evidence, kRecMeta);
    return new_finding(r, St::pass, evidence, "");
}

// Joins two separately measured flags into one finding. One known missing tag is enough to fail,
// while a pass needs both tags to be known and present.
Finding open_graph(const ContentSeoSection& s) {
    const auto& r = check_row("seo_missing_og");
    // An empty optional equals neither false nor true, so an unmeasured flag cannot trigger this
    // branch by itself. Title false with image unmeasured fails here; title true with image
    // unmeasured falls through both tests and ends as not assessed.
    if (s.has_og_title == false || s.has_og_image == false)
        return new_finding(r, St::fail, "Open Graph tags are missing.", kRecOg);
    if (s.has_og_title == true && s.has_og_image == true)
        return new_finding(r, St::pass, "Open Graph title and image present.", "");
    return not_assessed_finding(r);
}

// Sorts the page into three bands: below 300 words fails, 300 to 599 is partial, 600 and more
// passes. With a weight of 4, a page of 299 words loses 4 points, one of 300 loses 2 and one of
// 600 loses none.
Finding thin_content(const ContentSeoSection& s) {
    const auto& r = check_row("seo_thin_content");
    if (!s.word_count) return not_assessed_finding(r);
    const std::string evidence = "Page has " + util::count_noun(*s.word_count, "word", "words") + " of text.";
    // The lower limit is tested first because a count below 300 is also below 600 and would
    // otherwise stop at partial.
    if (*s.word_count < 300) return new_finding(r, St::fail, evidence, kRecThin);
    if (*s.word_count < 600) return new_finding(r, St::partial, evidence, kRecThin);
    return new_finding(r, St::pass, evidence, "");
}

}  // namespace

// The findings stand in the order of their rows in kCheckTable, and collect_findings joins the
// lists without sorting, so a new check needs the same position in both places. Each id must also
// exist in the table, or check_row throws. The eight weights add up to 32, so a site that fails
// everything here still scores 68.
std::vector<Finding> content_seo(const ContentSeoSection& s) {
    return {
        h1(s),
        flag_finding("seo_no_localbusiness_schema", s.has_localbusiness_schema,
                     "LocalBusiness structured data present.", "No LocalBusiness structured data found.",
                     "Add LocalBusiness structured data (schema.org JSON-LD) with your name, address, phone, "
                     "and hours "
                     "so search engines can trust your business details."),
        flag_finding(
            "seo_no_canonical", s.has_canonical, "Canonical URL is set.", "No canonical URL is set.",
            "Add a canonical link tag so search engines index one clean version of this page instead of "
            "duplicates."),
        meta_description(s),
        open_graph(s),
        flag_finding(
            "seo_viewport_zoom_blocked", s.viewport_ok, "Viewport allows mobile zoom.",
            "Viewport tag is missing or blocks zoom.",
            "Remove maximum-scale and user-scalable=no from your viewport tag so mobile visitors can zoom in "
            "to read details and tap phone numbers."),
        flag_finding(
            "seo_nap_inconsistent", s.nap_consistent, "Name, address and phone are consistent.",
            "Name, address or phone is inconsistent with the profile.",
            "Make your business name, address, and phone identical on your website, Google Business Profile, "
            "and local directories so search engines trust your details."),
        thin_content(s),
    };
}

// These are plain yes/no checks, so no partial result can arise. The weights 6, 4, 2 and 6 add up
// to 18, which makes 82 the lowest score of this category.
std::vector<Finding> conversion_tracking(const ConversionTrackingSection& s) {
    return {
        flag_finding(
            "conv_no_click_to_call", s.has_click_to_call, "Tap to call link present.",
            "No tap to call link found.",
            "Make your phone number a tap to call link so mobile visitors can call you with one tap."),
        flag_finding(
            "conv_no_analytics", s.has_analytics, "Analytics is installed.", "No analytics tool detected.",
            "Install an analytics tool such as Google Analytics 4 so you can see where your visitors come "
            "from and which pages convert."),
        flag_finding(
            "conv_no_pixel", s.has_pixel, "Ad or retargeting pixel is installed.",
            "No ad or retargeting pixel detected.",
            "Install an ad or retargeting pixel (for example Meta) so you can build audiences from your "
            "visitors and advertise to them later."),
        flag_finding(
            "conv_no_contact_path", s.has_booking_or_contact, "Booking or contact path present.",
            "No booking or contact path found.",
            "Add a clear contact form, booking button, or quote request above the fold so visitors can reach "
            "you without hunting for it."),
    };
}

// A true flag means the good state even though the ids name the problem: https = true passes
// "trust_no_https". A new field has to keep that direction, because flag_finding turns true into a
// pass.
std::vector<Finding> trust_security(const TrustSecuritySection& s) {
    return {
        flag_finding("trust_no_https", s.https, "Site loads over HTTPS.", "Site does not load over HTTPS.",
                     "Install an SSL certificate and serve your whole site over HTTPS so browsers show the "
                     "padlock and "
                     "visitors trust your site."),
        flag_finding(
            "trust_no_www_redirect", s.www_redirects, "www redirects to the main domain.",
            "www does not redirect to the main domain.",
            "Set up a redirect from your www subdomain (and back) to your one chosen domain so visitors and "
            "search engines always land on the same address."),
        flag_finding(
            "trust_no_spf", s.spf, "SPF record is published.", "No SPF record found.",
            "Add an SPF DNS record listing the services allowed to send email from your domain so your email "
            "reaches customer inboxes."),
        flag_finding("trust_no_dmarc", s.dmarc, "DMARC record is published.", "No DMARC record found.",
                     "Add a DMARC DNS record to protect your domain from email spoofing and improve email "
                     "deliverability."),
    };
}

// The weights 2, 2 and 1 let this category drop no lower than 95. An unmeasured flag costs
// nothing, so a missing llms.txt alone gives 99 whether or not the other two were measured.
std::vector<Finding> ai_readiness(const AiReadinessSection& s) {
    return {
        flag_finding(
            "ai_robots_blocks_crawlers", s.ai_crawlers_allowed, "AI crawlers are allowed by robots.txt.",
            "robots.txt blocks common AI crawlers.",
            "Allow common AI crawlers such as GPTBot, ClaudeBot, and PerplexityBot in your robots.txt so AI "
            "assistants can recommend your business."),
        flag_finding(
            "ai_no_structured_data", s.structured_data, "Structured data is present.",
            "No structured data found.",
            "Add structured data (schema.org JSON-LD) describing your services and service area so AI "
            "systems can read and cite your content accurately."),
        flag_finding(
            "ai_no_llms_txt", s.llms_txt, "llms.txt is published.", "No llms.txt file found.",
            "Publish an llms.txt file at your site root with a short markdown summary of your services and "
            "key pages so AI assistants can answer questions about you."),
    };
}

}  // namespace korvessa::reports::checks
