#include "scanner/browser/feed.hpp"

#include <fmt/format.h>

#include <cmath>

#include "scanner/browser/diag.hpp"

namespace korvessa::scanner::browser {

using nlohmann::json;

const std::string_view kCardCountScript = R"JS((() => {
  const counts = [
    document.querySelectorAll("div[role='feed'] div[role='article']").length,
    document.querySelectorAll('.section-result').length,
    document.querySelectorAll('div.Nv2PK').length,
  ];
  return Math.max(...counts);
})())JS";

const std::string_view kConsentDismissScript = R"JS((() => {
  const tiers = [
    ['reject all', 'reject'],
    ['accept all', 'allow all', 'agree to all'],
    ['i agree', 'agree', 'accept', 'got it', 'continue', 'ok'],
  ];
  const tidy = (s) => (s || '').trim().replace(/\s+/g, ' ');
  const labelsOf = (el) => {
    const out = [];
    const text = tidy(el.textContent);
    if (text) out.push(text);
    const aria = tidy(el.getAttribute('aria-label'));
    if (aria) out.push(aria);
    return out;
  };
  const clickable = Array.from(document.querySelectorAll('button, [role="button"], input[type="submit"]'));
  for (const tier of tiers) {
    for (const el of clickable) {
      const label = labelsOf(el).find((l) => tier.includes(l.toLowerCase()));
      if (label) {
        el.click();
        return label;
      }
    }
  }
  return null;
})())JS";

const std::string_view kScrollScript = R"JS((() => {
  const feed = document.querySelector("div[role='feed']");
  if (feed) { feed.scrollBy(0, 800); return 'scrolled feed'; }
  const main = document.querySelector("div[role='main']");
  if (main) { main.scrollBy(0, 800); return 'scrolled main'; }
  window.scrollBy(0, 500);
  return 'scrolled window';
})())JS";

std::string consent_check_script(std::string_view consent_host) {
    const std::string host = json(std::string(consent_host)).dump();  // a safe JS string literal
    return fmt::format(R"JS((() => {{
  const root = document.documentElement;
  const html = root ? root.outerHTML : '';
  const host = {};
  return html.includes('Reject all') || html.includes('Accept all') || (host !== '' && html.includes(host));
}})())JS",
                       host);
}

namespace {

Millis until_now(SteadyTime deadline, const Timekeeper& clock) {
    return std::chrono::duration_cast<Millis>(deadline - clock.now());
}

}  // namespace

std::optional<std::size_t> wait_for_any_selector(PageOps& page, std::span<const std::string_view> selectors,
                                                 Millis limit, const FeedTimings& timings,
                                                 const StopCondition& stop) {
    const Timekeeper& clock = stop.clock();
    const SteadyTime deadline = clock.now() + limit;
    for (;;) {
        for (std::size_t i = 0; i < selectors.size(); ++i) {
            if (stop.reached()) return std::nullopt;
            auto found = page.selector_exists(selectors[i], stop);
            if (found && *found) return i;
        }
        if (clock.now() >= deadline) return std::nullopt;
        if (!clock.sleep_for(timings.selector_poll, stop)) return std::nullopt;
    }
}

std::optional<std::uint64_t> count_result_cards(PageOps& page, const StopCondition& stop) {
    auto result = page.evaluate(kCardCountScript, stop);
    if (!result || !result->is_object() || !result->contains("value")) return std::nullopt;
    const json& v = (*result)["value"];
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        return n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d >= 0 && d == std::floor(d) && d < 1.8e19)
            return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> wait_for_results_feed(PageOps& page, std::string_view consent_host,
                                                 const FeedTimings& timings, const StopCondition& stop) {
    const std::span<const std::string_view> selectors(kResultFeedSelectors);
    if (auto first = wait_for_any_selector(page, selectors, timings.first_wait, timings, stop)) {
        diag_line(fmt::format("Found results feed with selector: {}", kResultFeedSelectors[*first]));
    } else {
        if (stop.reached()) return std::nullopt;
        auto clicked = page.evaluate(kConsentDismissScript, stop);
        if (clicked && clicked->contains("value") && (*clicked)["value"].is_string() &&
            !(*clicked)["value"].get<std::string>().empty()) {
            diag_line(fmt::format("Dismissed consent overlay by clicking: {}",
                                  (*clicked)["value"].get<std::string>()));
            if (!stop.clock().sleep_for(timings.consent_pause, stop)) return std::nullopt;
        }
    }
    if (wait_for_any_selector(page, selectors, timings.second_wait, timings, stop)) return std::nullopt;
    if (stop.reached()) return std::nullopt;
    auto overlay = page.evaluate(consent_check_script(consent_host), stop);
    if (overlay && overlay->contains("value") && (*overlay)["value"].is_boolean() &&
        (*overlay)["value"].get<bool>())
        return std::string(kConsentErrorText);
    diag_line("Warning: Could not find results feed element");
    return std::nullopt;
}

void settle_and_scroll_feed(PageOps& page, const FeedTimings& timings, const StopCondition& stop) {
    const Timekeeper& clock = stop.clock();

    const SteadyTime settle_deadline = clock.now() + timings.settle_limit;
    std::uint64_t previous = 0;
    std::uint64_t last = 0;
    for (;;) {
        if (stop.reached()) return;
        last = count_result_cards(page, stop).value_or(0);
        if (last != 0 && last == previous) break;
        previous = last;
        if (clock.now() + timings.settle_interval >= settle_deadline) break;
        if (!clock.sleep_for(timings.settle_interval, stop)) return;
    }
    if (last > 0) {
        diag_line(fmt::format("[Scan] Results stabilized at {} cards", last));
    } else {
        diag_line("[Scan] Feed present but no result cards within 2s; parsing anyway");
    }

    for (int n = 1; n <= timings.scrolls; ++n) {
        if (stop.reached()) return;
        if (auto scrolled = page.evaluate(kScrollScript, stop))
            diag_line(fmt::format("Scroll {} result: {}", n, scrolled->dump()));
        const SteadyTime window_end = clock.now() + timings.scroll_window;
        std::optional<std::uint64_t> remembered;
        for (;;) {
            if (clock.now() >= window_end) break;
            if (!clock.sleep_for(std::min(until_now(window_end, clock), timings.scroll_poll), stop)) return;
            auto count = count_result_cards(page, stop);
            if (!count || *count == 0) continue;
            if (remembered && *count == *remembered && n < timings.scrolls) break;
            remembered = count;
        }
    }
    clock.sleep_for(timings.final_pause, stop);
}

}  // namespace korvessa::scanner::browser
