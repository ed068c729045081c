#define PCRE2_CODE_UNIT_WIDTH 8
#include "scanner/parser/regex.hpp"

#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace korvessa::scanner::parser {
namespace {

// Counted per start position: ends exponential backtracking within
// milliseconds, far above what reading a real label or card takes.
constexpr std::uint32_t kMatchLimit = 5'000'000;
constexpr std::size_t kJitStackMin = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;
// The budget is looked at before every match call and at every attempt of
// a pattern with a lazy gap (a cheap monotonic clock read); the thread's CPU
// time (a system call) is read at most once per kCpuCheckEvery of wall time.
// So a page overshoots its budget by about one attempt, which the match
// limit bounds, plus kCpuCheckEvery.
constexpr auto kCpuCheckEvery = std::chrono::milliseconds(2);
constexpr std::string_view kAttemptCallout = "(?C1)";

std::chrono::nanoseconds real_thread_cpu_time() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// A lazy gap over any text: each start position may scan to the end of the
// subject, and the JIT's early-fail optimisation (which keeps greedy class
// repeats such as `[^>]*` linear over a whole search) cannot help.
bool has_unbounded_lazy_gap(std::string_view pattern) {
    return pattern.find("[\\s\\S]*?") != std::string_view::npos ||
           pattern.find(".*?") != std::string_view::npos;
}

// Where the attempt callout goes: after the pattern's leading literal text,
// so the matcher still skips ahead by that literal and only real candidates
// reach the callout. A callout does not change what matches.
std::size_t callout_position(std::string_view pattern) {
    constexpr std::string_view meta = "\\()[]{}.*+?|^$";
    std::size_t i = 0;
    while (i < pattern.size() && meta.find(pattern[i]) == std::string_view::npos) ++i;
    if (i < pattern.size() && i > 0 && std::string_view("*+?{").find(pattern[i]) != std::string_view::npos) {
        // The last literal character carries a quantifier: keep it whole.
        --i;
        while (i > 0 && (static_cast<unsigned char>(pattern[i]) & 0xC0) == 0x80) --i;
    }
    return i;
}

struct BudgetState {
    bool active = false;
    bool exhausted = false;
    MatchBudget::CpuClock clock = nullptr;
    std::chrono::nanoseconds cpu_deadline{};
    std::chrono::steady_clock::time_point next_cpu_check{};
};

BudgetState& budget() {
    thread_local BudgetState state;
    return state;
}

// True once this thread's active budget has run out.
bool budget_spent() {
    BudgetState& b = budget();
    if (!b.active || b.exhausted) return b.exhausted;
    const auto now = std::chrono::steady_clock::now();
    if (now >= b.next_cpu_check) {
        b.next_cpu_check = now + kCpuCheckEvery;
        b.exhausted = b.clock() > b.cpu_deadline;
    }
    return b.exhausted;
}

// Runs at each start position that gets past a pattern's leading literal.
int on_attempt(pcre2_callout_block*, void*) { return budget_spent() ? PCRE2_ERROR_CALLOUT : 0; }

// Per-thread scratch space: match data, a match context with the limit and
// a JIT stack of its own, so no lock is held while matching.
struct Scratch {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;

    Scratch() {
        data = pcre2_match_data_create(Match::kMaxGroups + 1, nullptr);
        context = pcre2_match_context_create(nullptr);
        jit_stack = pcre2_jit_stack_create(kJitStackMin, kJitStackMax, nullptr);
        if (data == nullptr || context == nullptr) {
            std::fputs("[Parse] cannot allocate regex match data\n", stderr);
            std::abort();
        }
        pcre2_set_match_limit(context, kMatchLimit);
        pcre2_set_callout(context, &on_attempt, nullptr);
        if (jit_stack != nullptr) pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
    ~Scratch() {
        pcre2_jit_stack_free(jit_stack);
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

std::size_t utf8_char_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

MatchBudget::MatchBudget(std::chrono::nanoseconds cpu_time, CpuClock clock) {
    BudgetState& b = budget();
    if (b.active) return;
    outermost_ = true;
    if (clock == nullptr) clock = real_thread_cpu_time;
    b = BudgetState{true, false, clock, clock() + cpu_time, std::chrono::steady_clock::now()};
}

MatchBudget::~MatchBudget() {
    if (outermost_) budget() = BudgetState{};
}

bool MatchBudget::exhausted() { return budget().exhausted; }

Match::Match(std::string_view subject, const std::size_t* ovector, int pairs) : subject_(subject) {
    offsets_.fill(PCRE2_UNSET);
    for (int i = 0; i < 2 * pairs && i < static_cast<int>(offsets_.size()); ++i) offsets_[i] = ovector[i];
}

bool Match::has(int i) const {
    if (i < 0 || i > kMaxGroups) return false;
    return offsets_[2 * i] != PCRE2_UNSET && offsets_[2 * i + 1] != PCRE2_UNSET;
}

std::string_view Match::group(int i) const {
    if (!has(i)) return {};
    std::size_t b = offsets_[2 * i];
    std::size_t e = offsets_[2 * i + 1];
    if (b > e || e > subject_.size()) return {};
    return subject_.substr(b, e - b);
}

Regex::Regex(std::string_view pattern) {
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    if (cc != nullptr) pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    // Any callout turns the JIT's early-fail optimisation off, so only the
    // patterns that need the budget check get one.
    std::string text(pattern);
    if (has_unbounded_lazy_gap(pattern)) text.insert(callout_position(pattern), kAttemptCallout);
    int err = 0;
    PCRE2_SIZE err_offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &err_offset, cc);
    pcre2_compile_context_free(cc);
    if (code_ == nullptr) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(err, msg, sizeof msg);
        std::fprintf(stderr, "[Parse] pattern does not compile at %zu: %s\n  %.*s\n",
                     static_cast<std::size_t>(err_offset), reinterpret_cast<const char*>(msg),
                     static_cast<int>(pattern.size()), pattern.data());
        std::abort();
    }
    std::uint32_t groups = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups);
    if (groups > static_cast<std::uint32_t>(Match::kMaxGroups)) {
        std::fprintf(stderr, "[Parse] pattern has too many groups: %.*s\n", static_cast<int>(pattern.size()),
                     pattern.data());
        std::abort();
    }
    // Without JIT (unsupported platform) the interpreter does the same job.
    (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() { pcre2_code_free(code_); }

std::optional<Match> Regex::find(std::string_view subject, std::size_t from) const {
    if (from > subject.size() || budget_spent()) return std::nullopt;
    Scratch& s = scratch();
    // An empty view may have a null data pointer; PCRE2 wants a real one.
    static constexpr char kEmpty[1] = {0};
    const char* data = subject.empty() ? kEmpty : subject.data();
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(data), subject.size(), from, PCRE2_NO_UTF_CHECK,
                         s.data, s.context);
    if (rc < 0) return std::nullopt;  // no match, match limit or any other error
    int pairs = rc == 0 ? static_cast<int>(pcre2_get_ovector_count(s.data)) : rc;
    return Match(subject, pcre2_get_ovector_pointer(s.data), pairs);
}

std::size_t Regex::next_start(std::string_view subject, const Match& m) {
    if (m.end() > m.start()) return m.end();
    if (m.end() >= subject.size()) return subject.size() + 1;
    return m.end() + utf8_char_length(static_cast<unsigned char>(subject[m.end()]));
}

std::string Regex::replace_first(std::string_view subject, std::string_view with) const {
    auto m = find(subject);
    if (!m) return std::string(subject);
    std::string out;
    out.reserve(subject.size() + with.size());
    out.append(subject.substr(0, m->start())).append(with).append(subject.substr(m->end()));
    return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view with) const {
    std::string out;
    out.reserve(subject.size());
    std::size_t copied = 0;
    for_each(subject, [&](const Match& m) {
        out.append(subject.substr(copied, m.start() - copied)).append(with);
        copied = m.end();
        return true;
    });
    out.append(subject.substr(copied));
    return out;
}

}  // namespace korvessa::scanner::parser
