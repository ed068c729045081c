#pragma once
// A thin PCRE2 wrapper for the result-page patterns: UTF + UCP, JIT when the
// platform has it, and two guards so that a hostile page costs bounded work:
// - a match limit per start position, against exponential backtracking;
// - a CPU-time budget per page (MatchBudget), against the quadratic case the
//   limit does not see: many start positions that each scan far ahead, e.g.
//   `[\s\S]*?` after every one of 40,000 headlines, or a huge number of
//   cheap calls. A backtracking engine has no linear-time guarantee, so time
//   is the only honest measure. It is checked before every match call and
//   at each start position of patterns with such a lazy gap; the others
//   stay linear within one call through the JIT's early-fail optimisation,
//   which a per-position check would switch off.
// Reaching either guard (or any other matcher error) counts as "no match".
//
// Thread safety: a compiled Regex is immutable and may be used by any number
// of threads at once; the scratch space of a match is per thread.
//
// REQUIRES for every subject: valid UTF-8 (the matcher skips its own check;
// see text::Utf8Text for turning arbitrary bytes into valid text), and start
// offsets on character boundaries.
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace korvessa::scanner::parser {

// One match with its capture groups, as offsets into the subject.
class Match {
   public:
    static constexpr int kMaxGroups = 9;

    Match(std::string_view subject, const std::size_t* ovector, int pairs);

    std::size_t start() const { return offsets_[0]; }
    std::size_t end() const { return offsets_[1]; }
    std::string_view text() const { return group(0); }
    // False when group i did not take part in the match.
    bool has(int i) const;
    // The text of group i; empty when it did not take part.
    std::string_view group(int i) const;

   private:
    std::string_view subject_;
    std::array<std::size_t, 2 * (kMaxGroups + 1)> offsets_{};
};

// While alive, limits the CPU time that matching on this thread may use.
// Nested budgets keep the outermost one. Without a budget, matching is
// unbounded in time (still bounded per start position by the match limit).
class MatchBudget {
   public:
    // The thread's CPU time so far; tests substitute their own.
    using CpuClock = std::chrono::nanoseconds (*)();

    explicit MatchBudget(std::chrono::nanoseconds cpu_time, CpuClock clock = nullptr);
    ~MatchBudget();
    MatchBudget(const MatchBudget&) = delete;
    MatchBudget& operator=(const MatchBudget&) = delete;

    // True once this thread's active budget has run out.
    static bool exhausted();

   private:
    bool outermost_ = false;
};

// The budget of one public parser call (one page): real pages need a few
// milliseconds, so only a hostile page ever reaches it.
inline constexpr std::chrono::seconds kParseBudget{1};

class Regex {
   public:
    // Compiles the pattern. A pattern that does not compile is a programming
    // error: the process reports it and aborts.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The leftmost-first match starting at or after `from`.
    std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;
    bool is_match(std::string_view subject) const { return find(subject).has_value(); }

    // Calls f(const Match&) for every non-overlapping match from left to
    // right; f returns false to stop early.
    template <class F>
    void for_each(std::string_view subject, F&& f) const {
        std::size_t from = 0;
        while (from <= subject.size()) {
            auto m = find(subject, from);
            if (!m) return;
            if (!f(*m)) return;
            from = next_start(subject, *m);
        }
    }

    // The subject with its first match (or every match) replaced by `with`.
    std::string replace_first(std::string_view subject, std::string_view with) const;
    std::string replace_all(std::string_view subject, std::string_view with) const;

   private:
    // Where the search for the next match resumes: after an empty match it
    // skips one character so the iteration always advances.
    static std::size_t next_start(std::string_view subject, const Match& m);

    pcre2_real_code_8* code_ = nullptr;
};

}  // namespace korvessa::scanner::parser
