/*
 * Turns the HTML of a Google Maps place panel into a GoogleProfileSection, and drives the browser
 * page that supplies this HTML. The page read runs in a fixed order: navigate, dismiss consent,
 * poll until the panel shows, wait, dump again, extract, then visit the About tab. Extraction runs
 * a shared, constant set of regexes over the dump and cleans what they capture. A fact that isn't
 * found stays unset, while a missing business name makes the whole extraction yield nothing.
 */
#include "reports/audit/gbp.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "scanner/parser/regex.hpp"
#include "scanner/parser/text.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

using scanner::parser::Regex;

namespace {

// The panel patterns, compiled once on first use and shared read-only.
struct PanelPatterns {
    // The lazy capture spans line breaks and nested tags, so the result still needs
    // clean_panel_text. The class attribute has to begin with this token; further classes may
    // follow it.
    Regex name{R"re(<h1 class="DUwDvf[^"]*"[^>]*>([\s\S]*?)</h1>)re"};
    // The label must end right after "star" or "stars", so "4.5 stars" matches, but a longer label
    // such as "4.5 stars 20 reviews" does not.
    Regex rating{R"re(class="ceNzKf[^"]*"[^>]*aria-label="([0-9]+[.,]?[0-9]*)\s*stars?\s*")re"};
    Regex review_count{R"re(aria-label="([0-9.,]+)\s*reviews?")re"};
    // The gap of at most 600 characters keeps a match from pairing this item with text much
    // further down the page. Group 2 is the displayed text, which extract_phone reads.
    Regex phone_line{R"re(data-item-id="phone:tel:([^"]*)"[^>]*>[\s\S]{0,600}?Io6YTe[^"]*"[^>]*>([^<]*)<)re"};
    Regex phone_link{R"re(href="tel:([^"]+)")re"};
    Regex address_line{R"re(data-item-id="address"[^>]*>[\s\S]{0,600}?Io6YTe[^"]*"[^>]*>([^<]*)<)re"};
    Regex website_link{R"re(data-item-id="authority"[^>]*href="([^"]+)")re"};
    Regex category{R"re(jsaction="pane\.wfvdle15\.category"[^>]*>([^<]*)<)re"};
    // Depends on English labels: "Monday, 9 AM to 5 PM, Copy open hours" gives "Monday" and "9 AM
    // to 5 PM".
    Regex hours{
        R"re(aria-label="((?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday)), ([^"]*), Copy open hours")re"};
    Regex unclaimed{R"re((?i)(?:claim|own) this business)re"};
    Regex about_tab{R"re(role="tab"[^>]*aria-label="About )re"};
    Regex description{R"re(<div class="PYvSYb[^"]*"[^>]*>([\s\S]*?)</div>)re"};
    // Matches just the start of the class attribute, so a slice cut at the match position still
    // holds what the reviewer pattern needs.
    Regex review_block{R"re(class="jftiEf)re"};
    Regex reviewer{R"re(class="jftiEf[^"]*"[^>]*aria-label="([^"]*)")re"};
    Regex review_stars{R"re(kvMYJc[^>]*aria-label="([0-9]+[.,]?[0-9]*)\s*star)re"};
    Regex review_text{R"re(<span class="wiI7pd">([\s\S]*?)</span>)re"};
    Regex tag{R"re(<[^>]+>)re"};
    Regex numeric_ref{R"re(&#(?:([0-9]+)|x([0-9a-fA-F]+));)re"};
    Regex white_space{R"re(\s+)re"};
};

// A function-local static is initialised once even when several threads make the first call
// together.
const PanelPatterns& patterns() {
    static const PanelPatterns p;
    return p;
}

// The caller must have ruled out surrogates and values above 0x10FFFF, as nothing is checked here.
// For example, 0x2013 takes the three-byte branch and becomes E2 80 93.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Continues after the inserted text, so a replacement is not scanned again and the loop ends even
// when `to` contains `from`. `from` must not be empty, since it would match at each position
// forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Returns a copy, so the result does not depend on the lifetime of `html`.
std::optional<std::string> group_of_first(const Regex& re, std::string_view html, int group) {
    auto m = re.find(html);
    if (!m) return std::nullopt;
    return std::string(m->group(group));
}

// Takes its argument by value because it rewrites the decimal comma: "4,5" becomes "4.5", the form
// from_chars reads whatever the locale.
std::optional<double> read_decimal(std::string text) {
    replace_all(text, ",", ".");
    if (text.empty()) return std::nullopt;
    double v = 0;
    // "4." reads as 4: from_chars stops before a bare trailing point.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return v;
}

std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<double> extract_rating(std::string_view html) {
    auto label = group_of_first(patterns().rating, html, 1);
    if (!label) return std::nullopt;
    return read_decimal(*label);
}

// Both separators count as digit grouping, so "1,234" and "1.234" each give 1234. A label with no
// digits, or a number too large for 64 bits, gives none.
std::optional<std::int64_t> extract_review_count(std::string_view html) {
    auto label = group_of_first(patterns().review_count, html, 1);
    if (!label) return std::nullopt;
    std::string digits;
    for (char c : *label)
        if (c != ',' && c != '.') digits += c;
    if (digits.empty()) return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// Prefers the number as displayed. The first tel: link is the fallback, both when the phone line
// is absent and when its text cleans to nothing.
std::optional<std::string> extract_phone(std::string_view html) {
    if (auto m = patterns().phone_line.find(html)) {
        std::string shown = clean_panel_text(m->group(2));
        if (!shown.empty()) return shown;
    }
    if (auto link = group_of_first(patterns().phone_link, html, 1))
        return non_empty(decode_panel_entities(*link));
    return std::nullopt;
}

std::optional<std::string> extract_address(std::string_view html) {
    auto m = patterns().address_line.find(html);
    if (!m) return std::nullopt;
    return non_empty(clean_panel_text(m->group(1)));
}

std::optional<std::string> extract_website_url(std::string_view html) {
    auto link = group_of_first(patterns().website_link, html, 1);
    if (!link) return std::nullopt;
    return non_empty(decode_panel_entities(*link));
}

// Keeps page order and any duplicates. Returning none instead of an empty list is what lets
// extract_business_profile take front() of a present list.
std::optional<std::vector<std::string>> extract_categories(std::string_view html) {
    std::vector<std::string> out;
    patterns().category.for_each(html, [&](const scanner::parser::Match& m) {
        if (auto c = clean_panel_text(m.group(1)); !c.empty()) out.push_back(std::move(c));
        return true;
    });
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::vector<HoursEntry>> extract_hours(std::string_view html) {
    std::vector<HoursEntry> out;
    patterns().hours.for_each(html, [&](const scanner::parser::Match& m) {
        // Decoding comes first so that spaces written as numeric references, such as &#160;, are
        // also caught by the replacement below. The three sequences are the no-break, thin and
        // narrow no-break spaces.
        std::string hours = decode_panel_entities(m.group(2));
        for (std::string_view space : {"\xC2\xA0", "\xE2\x80\x89", "\xE2\x80\xAF"})
            replace_all(hours, space, " ");
        out.emplace_back(std::string(m.group(1)), std::move(hours));
        return true;
    });
    if (out.empty()) return std::nullopt;
    return out;
}

// Cuts the page at the review starts and searches each slice separately, so a review lacking stars
// or text cannot borrow them from the next one. With starts at 100, 900, 1700 and 2500, the third
// slice is 1700 to 2500 and the fourth review is left out. The last review on the page runs to the
// end of the HTML.
std::vector<ReviewSampleItem> extract_review_sample(std::string_view html) {
    std::vector<std::size_t> starts;
    patterns().review_block.for_each(html, [&](const scanner::parser::Match& m) {
        starts.push_back(m.start());
        return true;
    });
    std::vector<ReviewSampleItem> out;
    for (std::size_t i = 0; i < starts.size() && i < 3; ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : html.size();
        const std::string_view block = html.substr(starts[i], end - starts[i]);
        ReviewSampleItem item;
        if (auto r = group_of_first(patterns().reviewer, block, 1)) item.reviewer = decode_panel_entities(*r);
        if (auto s = group_of_first(patterns().review_stars, block, 1)) item.stars = read_decimal(*s);
        if (auto t = group_of_first(patterns().review_text, block, 1)) item.text = decode_panel_entities(*t);
        item.owner_replied = block.find("CDe7pd") != std::string_view::npos;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

std::string maps_place_url(std::string_view place_id, const scanner::browser::Endpoints& endpoints) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = endpoints.maps_base_url + "/maps/place/?q=place_id:";
    // The byte must be unsigned: a negative char would make `c >> 4` a negative index into kHex.
    // Multi-byte characters are escaped byte by byte, so C3 A9 becomes %C3%A9.
    for (unsigned char c : util::trim_unicode(place_id)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// Decodes numeric references in one pass, then the named ones in table order. &amp; comes last so
// that "&amp;lt;" ends as the text "&lt;" and not as "<".
std::string decode_panel_entities(std::string_view text) {
    const scanner::parser::text::Utf8Text valid(text);
    const std::string_view subject = valid.view();
    std::string out;
    std::size_t copied = 0;
    patterns().numeric_ref.for_each(subject, [&](const scanner::parser::Match& m) {
        out.append(subject.substr(copied, m.start() - copied));
        // Moves past the reference before it is judged, so one that is rejected disappears from
        // the output instead of staying as raw text.
        copied = m.end();
        const bool decimal = m.has(1);
        const std::string_view digits = decimal ? m.group(1) : m.group(2);
        std::uint32_t value = 0;
        auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, decimal ? 10 : 16);
        const bool fits = ec == std::errc() && end == digits.data() + digits.size();
        // Drops numbers that overflow 32 bits, lie beyond Unicode's range or name a surrogate,
        // which keeps append_utf8 within its precondition.
        if (fits && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) append_utf8(out, value);
        return true;
    });
    // Adds the tail after the last reference, or the whole text when there was none.
    out.append(subject.substr(copied));
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&apos;", "'"},
        {"&#x27;", "'"},
        {"&ndash;", "\xE2\x80\x93"},
        {"&mdash;", "\xE2\x80\x94"},
        {"&amp;", "&"},
    };
    for (const auto& [from, to] : kNamed) replace_all(out, from, to);
    return out;
}

// The order matters. Tags go before decoding, so an escaped "&lt;b&gt;" survives as visible text,
// and whitespace is collapsed after decoding, so decoded line breaks are covered too. For example,
// " <b>Joe&apos;s</b>\n Diner " becomes "Joe's Diner".
std::string clean_panel_text(std::string_view text) {
    const scanner::parser::text::Utf8Text valid(text);
    std::string untagged = patterns().tag.replace_all(valid.view(), "");
    std::string decoded = decode_panel_entities(untagged);
    std::string collapsed = patterns().white_space.replace_all(decoded, " ");
    std::size_t b = 0, e = collapsed.size();
    while (b < e && collapsed[b] == ' ') ++b;
    while (e > b && collapsed[e - 1] == ' ') --e;
    return collapsed.substr(b, e - b);
}

std::optional<GoogleProfileSection> extract_business_profile(std::string_view raw_html) {
    const scanner::parser::text::Utf8Text valid(raw_html);
    const std::string_view html = valid.view();
    // Not passed to any call, so it has to remain a named local: a temporary would be destroyed at
    // the end of this statement.
    scanner::parser::MatchBudget budget(std::chrono::seconds(5));
    auto name = group_of_first(patterns().name, html, 1);
    // The name serves as a check that this really is a business panel; it is not stored in the
    // section.
    if (!name || clean_panel_text(*name).empty()) return std::nullopt;

    GoogleProfileSection s;
    s.categories = extract_categories(html);
    if (s.categories) s.primary_category = s.categories->front();
    // Inferred from absence: a page without the "claim this business" or "own this business"
    // wording, in any letter case, counts as claimed.
    s.claimed = !patterns().unclaimed.is_match(html);
    s.rating = extract_rating(html);
    s.review_count = extract_review_count(html);
    s.phone = extract_phone(html);
    s.address = extract_address(html);
    s.website_url = extract_website_url(html);
    s.hours = extract_hours(html);
    s.review_sample = extract_review_sample(html);
    return s;
}

bool has_about_tab(std::string_view html) {
    const scanner::parser::text::Utf8Text valid(html);
    return patterns().about_tab.is_match(valid.view());
}

std::optional<std::string> extract_about_description(std::string_view html) {
    const scanner::parser::text::Utf8Text valid(html);
    auto m = patterns().description.find(valid.view());
    if (!m) return std::nullopt;
    return non_empty(clean_panel_text(m->group(1)));
}

// Either marker is enough, and the name heading may still be empty. A true result therefore does
// not promise that extract_business_profile finds a name; collect_business_profile handles that
// case separately.
bool panel_rendered(std::string_view html) {
    const scanner::parser::text::Utf8Text valid(html);
    return valid.view().find("ceNzKf") != std::string_view::npos || patterns().name.is_match(valid.view());
}

// ------------------------------------------------------------------ the panel read

const char* const kConsentScript = R"JS((function(){
  const groups = [["reject all","reject"],["accept all","allow all","agree to all"],
                  ["i agree","agree","accept","got it","continue","ok"]];
  const norm = (s) => (s || "").trim().replace(/\s+/g, " ");
  const candidates = Array.from(document.querySelectorAll(
      'button, [role="button"], a[role="button"], input[type="submit"]'));
  const labelled = candidates.map((el) => ({el, labels: [norm(el.textContent), norm(el.getAttribute("aria-label"))]
      .filter((l) => l.length > 0)}));
  for (const group of groups) {
    for (const c of labelled) {
      const hit = c.labels.find((l) => group.includes(l.toLowerCase()));
      if (hit !== undefined) { c.el.click(); return hit; }
    }
  }
  return null;
})())JS";

// Each quad is four x,y corners in order. Corners (0,0), (10,0), (10,4), (0,4) sum to a doubled
// area of 80, so the area is 40 and the point is (5, 2).
std::optional<std::pair<double, double>> click_point_from_quads(const nlohmann::json& quads) {
    if (!quads.is_array()) return std::nullopt;
    for (const auto& q : quads) {
        // Malformed quads are skipped, not treated as an error, so a later valid one can still be
        // used.
        if (!q.is_array() || q.size() != 8) continue;
        bool numbers = true;
        for (const auto& v : q) numbers = numbers && v.is_number();
        if (!numbers) continue;
        double twice_area = 0;
        for (int i = 0; i < 4; ++i) {
            const int j = (i + 1) % 4;
            twice_area += q[2 * i].get<double>() * q[2 * j + 1].get<double>() -
                          q[2 * j].get<double>() * q[2 * i + 1].get<double>();
        }
        // The sign of the sum depends on the direction of the corners, hence abs. An area of
        // exactly 1 is also skipped.
        if (std::abs(twice_area) / 2 <= 1) continue;
        double x = 0, y = 0;
        for (int i = 0; i < 4; ++i) {
            x += q[2 * i].get<double>();
            y += q[2 * i + 1].get<double>();
        }
        return std::pair{x / 4, y / 4};
    }
    return std::nullopt;
}

// Blocks the calling thread through all its waits. Navigation, page dumps and the address read end
// the run when they fail, while consent and the About tab are optional steps.
FetchResult<GoogleProfileSection> collect_business_profile(ProfilePage& page, const std::string& place_url,
                                                           const std::string& collected_at,
                                                           const ProfileTimings& timings) {
    auto sleep = [&](std::chrono::milliseconds d) {
        if (timings.sleep)
            timings.sleep(d);
        else
            std::this_thread::sleep_for(d);
    };
    auto now = [&] { return timings.now ? timings.now() : std::chrono::steady_clock::now(); };

    if (auto nav = page.navigate(place_url); !nav)
        return FetchError::browser("navigation to " + place_url + " failed: " + nav.error().message);
    sleep(timings.after_navigation);

    // A failed script or a null result means no button was clicked, so the run goes on without the
    // extra wait.
    if (auto consent = page.evaluate(kConsentScript);
        consent && consent->is_string() && !consent->get<std::string>().empty()) {
        spdlog::debug("[korvessa_lib::reports::gbp] GBP consent dismissed via {}",
                      consent->get<std::string>());
        sleep(timings.after_consent);
    }

    // The clock starts here, so navigation and consent waits do not use up the panel's time.
    const auto deadline = now() + timings.panel_deadline;
    for (;;) {
        auto html = page.content();
        if (!html) return FetchError::browser("page.content failed: " + html.error().message);
        if (panel_rendered(*html)) break;
        // Checked after the dump has been examined, so at least one dump is tested even with a
        // zero deadline, and a panel seen late still counts.
        if (now() >= deadline)
            return FetchError::timed_out(
                "place panel did not render within 20s (consent overlay, removed listing, or markup change)");
        sleep(timings.poll_interval);
    }
    // The loop stops at the first marker, when other parts of the panel may not be there yet.
    // Facts are therefore read from a second dump taken after this wait.
    sleep(timings.settle);
    auto panel_html = page.content();
    if (!panel_html) return FetchError::browser("page.content re-dump failed: " + panel_html.error().message);

    auto section = extract_business_profile(*panel_html);
    if (!section)
        return FetchError::browser(
            "panel rendered but the business name (h1.DUwDvf) was not found \xE2\x80\x94 markup change?");

    // The click is attempted only if the dump shows the tab. A failed click or dump just leaves
    // the description unset, and the other facts are unaffected because they were extracted before
    // the page changed.
    if (has_about_tab(*panel_html) && page.click(R"(button[role="tab"][aria-label^="About"])")) {
        sleep(timings.after_about_click);
        if (auto about = page.content()) section->description = extract_about_description(*about);
    }

    // Asks the page for its current address instead of reusing place_url, which may differ after
    // redirects or in-page navigation.
    auto href = page.evaluate("(function(){ return location.href; })()");
    if (!href) return FetchError::browser("location.href eval failed: " + href.error().message);
    if (!href->is_string())
        return FetchError::browser("location.href decode failed: the address is not text");
    section->panel_url = href->get<std::string>();
    section->collected_at = collected_at;
    section->source = "scraped " + collected_at + " from Google Maps panel";
    return *section;
}

}  // namespace korvessa::reports
