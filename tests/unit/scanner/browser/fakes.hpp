/*
 * Lets the wait loops run without real delay or a browser by replacing time, page and log output.
 * Code under test asks FakeClock for the time, ScriptedPage for selector and script answers, and
 * LineCapture receives what it prints. Time moves solely through sleep_for, so a loop that polls
 * without sleeping would never see its limit come nearer.
 */
#pragma once
// Test doubles for the page waits: a clock that moves only when slept on,
// a page whose answers a test scripts, and a sink that keeps diagnostic lines.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "scanner/browser/diag.hpp"
#include "scanner/browser/feed.hpp"

namespace korvessa::scanner::browser::testing {

class FakeClock final : public Timekeeper {
   public:
    [[nodiscard]] SteadyTime now() const override { return now_; }
    // The stop check comes first, so a refused sleep leaves the list and the time untouched. A
    // sleep that has begun runs in full: 150 ms started 100 ms before a deadline ends 50 ms past
    // it.
    bool sleep_for(Millis d, const StopCondition& stop) const override {
        if (stop.reached()) return false;
        sleeps.push_back(d);
        now_ += d;
        return true;
    }
    [[nodiscard]] Millis elapsed() const { return std::chrono::duration_cast<Millis>(now_ - SteadyTime{}); }
    // Mutable because sleep_for is const in the interface yet has to record here.
    mutable std::vector<Millis> sleeps;

   private:
    mutable SteadyTime now_{};
};

// Answers selector lookups and evaluations from test-supplied functions;
// card counts come from a queue (the last value repeats).
class ScriptedPage final : public PageOps {
   public:
    std::function<bool(std::string_view selector)> has_selector = [](std::string_view) { return false; };
    std::function<CdpResult<nlohmann::json>(std::string_view script)> other_script = [](std::string_view) {
        return json_result(nlohmann::json{{"type", "object"}, {"subtype", "null"}});
    };
    std::deque<CdpResult<nlohmann::json>> card_counts;
    std::vector<std::string> evaluated;  // which script ran: "count", "scroll", "dismiss", "check", "other"
    std::vector<std::string> lookups;
    int count_calls = 0;

    static CdpResult<nlohmann::json> number(double v) {
        return json_result(nlohmann::json{{"type", "number"}, {"value", v}});
    }
    // Kept apart from number() so that the JSON holds an integer: integer(5) stores 5, number(5)
    // stores 5.0.
    static CdpResult<nlohmann::json> integer(long v) {
        return json_result(nlohmann::json{{"type", "number"}, {"value", v}});
    }

    CdpResult<nlohmann::json> evaluate(std::string_view script, const StopCondition&) override {
        if (script == kCardCountScript) {
            evaluated.emplace_back("count");
            ++count_calls;
            // An empty queue is an error, not a count of zero, so a test that forgets to script
            // counts cannot pass for an empty feed.
            if (card_counts.empty()) return CdpError{CdpErrorKind::protocol, "no count scripted"};
            auto value = card_counts.front();
            if (card_counts.size() > 1) card_counts.pop_front();
            return value;
        }
        if (script == kScrollScript) {
            evaluated.emplace_back("scroll");
            return json_result(nlohmann::json{{"type", "string"}, {"value", "scrolled feed"}});
        }
        if (script == kConsentDismissScript) {
            evaluated.emplace_back("dismiss");
        } else if (script.find("Reject all") != std::string_view::npos) {
            // The check script is built per host, so it is recognised by a piece of its text. The
            // labels here serve the record alone; the answer comes from other_script.
            evaluated.emplace_back("check");
        } else {
            evaluated.emplace_back("other");
        }
        return other_script(script);
    }

    CdpResult<bool> selector_exists(std::string_view selector, const StopCondition&) override {
        lookups.emplace_back(selector);
        return has_selector(selector);
    }
};

// Collects diagnostic lines for the life of the object.
class LineCapture {
   public:
    LineCapture() {
        // The sink keeps this object's address, which is why copying is deleted. Nested captures
        // must end in reverse order, since each puts back the sink it replaced.
        previous_ = set_diag_sink([this](std::string_view line) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
        });
    }
    ~LineCapture() { set_diag_sink(previous_); }
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    [[nodiscard]] bool contains(std::string_view text) const {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

   private:
    LineSink previous_;
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace korvessa::scanner::browser::testing
