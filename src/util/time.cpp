/*
 * Turns UTC instants into text and back in two forms, and supplies the real and the manual clock.
 * Both formatters go through format_seconds and both parsers through read_date_time; fractions and
 * offsets are handled only on the RFC 3339 side. A parser must consume the whole text, or it
 * returns an Error that quotes the input.
 */
#include "util/time.hpp"

#include <array>
#include <cstdio>

namespace korvessa::util {

namespace chr = std::chrono;

const SystemClock& SystemClock::instance() {
    // Built on the first call; the language makes this initialization thread-safe.
    static const SystemClock clock;
    return clock;
}

SysTime ManualClock::now() const {
    std::lock_guard lock(mu_);
    return now_;
}

void ManualClock::set(SysTime t) {
    std::lock_guard lock(mu_);
    now_ = t;
}

void ManualClock::advance(chr::nanoseconds d) {
    std::lock_guard lock(mu_);
    // Where the system clock ticks more coarsely than a nanosecond, the part below one tick is
    // dropped. A negative d moves the clock back.
    now_ += chr::duration_cast<SysTime::duration>(d);
}

namespace {

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
};

Civil split(chr::sys_seconds t) {
    // floor, not a cast, keeps the time of day non-negative before 1970: one second before the
    // epoch is 23:59:59 on 1969-12-31, not a negative time on 1970-01-01.
    auto day = chr::floor<chr::days>(t);
    chr::year_month_day ymd{day};
    chr::hh_mm_ss hms{t - day};
    return {static_cast<int>(ymd.year()),
            static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()),
            static_cast<unsigned>(hms.hours().count()),
            static_cast<unsigned>(hms.minutes().count()),
            static_cast<unsigned>(hms.seconds().count())};
}

std::string format_seconds(chr::sys_seconds t, const char* suffix) {
    Civil c = split(t);
    std::array<char, 64> buf{};
    std::snprintf(buf.data(), buf.size(), "%04d-%02u-%02uT%02u:%02u:%02u%s", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, suffix);
    return buf.data();
}

// Reads exactly n decimal digits at text[pos].
bool digits(std::string_view text, std::size_t pos, std::size_t n, unsigned& out) {
    if (pos + n > text.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char ch = text[pos + i];
        if (ch < '0' || ch > '9') return false;
        out = out * 10 + static_cast<unsigned>(ch - '0');
    }
    return true;
}

// "YYYY-MM-DD?HH:MM:SS" at the start of text, sep being the accepted date/time separators.
bool read_date_time(std::string_view text, std::string_view seps, chr::sys_seconds& out) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The fixed part is 19 characters long; this check keeps the direct indexes below in range.
    if (text.size() < 19) return false;
    if (!digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d) || seps.find(text[10]) == std::string_view::npos || !digits(text, 11, 2, h) ||
        text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
        return false;
    chr::year_month_day ymd{chr::year{static_cast<int>(y)}, chr::month{mo}, chr::day{d}};
    // 60 is a leap second; it reads as the first second of the next minute.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return false;
    // A second of 60 carries over by plain addition: 23:59:60 becomes 00:00:00 of the next day.
    out = chr::sys_days{ymd} + chr::hours{h} + chr::minutes{mi} + chr::seconds{s};
    return true;
}

Error bad_timestamp(std::string_view text) {
    return Error("invalid RFC 3339 timestamp: `" + std::string(text) + "`");
}

}  // namespace

std::string format_rfc3339(SysNanos t) {
    // Rounding down keeps ns non-negative before 1970 too: a quarter second before the epoch gives
    // second -1 and 750'000'000 ns, printed as ".750".
    auto secs = chr::floor<chr::seconds>(t);
    auto ns = static_cast<unsigned long>((t - secs).count());  // 0 .. 999'999'999
    std::string out = format_seconds(secs, "");
    if (ns != 0) {
        std::array<char, 16> frac{};
        // Tries the shortest form first. 1'500'000 ns is no whole number of milliseconds but is
        // 1'500 microseconds, so it prints as ".001500"; the zero padding keeps each digit in its
        // place.
        if (ns % 1'000'000 == 0)
            std::snprintf(frac.data(), frac.size(), ".%03lu", ns / 1'000'000);
        else if (ns % 1'000 == 0)
            std::snprintf(frac.data(), frac.size(), ".%06lu", ns / 1'000);
        else
            std::snprintf(frac.data(), frac.size(), ".%09lu", ns);
        out += frac.data();
    }
    out += "+00:00";
    return out;
}

std::string now_rfc3339(const Clock& clock) { return format_rfc3339(clock.now()); }

Result<SysNanos> parse_rfc3339(std::string_view text) {
    chr::sys_seconds base;
    if (!read_date_time(text, "Tt ", base)) return bad_timestamp(text);
    std::size_t pos = 19;
    long nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        long scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // For ".25" this adds 2 * 100'000'000 and 5 * 10'000'000, giving 250'000'000. After
            // nine digits scale is 0, so nanos stays below one second.
            nanos += (text[pos] - '0') * scale;  // digits past the ninth are dropped
            scale /= 10;
            ++pos;
        }
        if (pos == start) return bad_timestamp(text);
    }
    if (pos >= text.size()) return bad_timestamp(text);
    chr::seconds offset{0};
    char z = text[pos];
    if (z == 'Z' || z == 'z') {
        ++pos;
    } else if (z == '+' || z == '-') {
        unsigned oh = 0, om = 0;
        // The order matters: the length is tested before text[pos + 3] is read, and digits checks
        // its own bounds.
        if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !digits(text, pos + 4, 2, om) || oh > 23 || om > 59)
            return bad_timestamp(text);
        offset = chr::hours{oh} + chr::minutes{om};
        if (z == '-') offset = -offset;
        // Sign, two digits, colon and two digits make six characters.
        pos += 6;
    } else {
        return bad_timestamp(text);
    }
    if (pos != text.size()) return bad_timestamp(text);
    // Keep clear of the nanosecond clock's limits (about +-292 years from 1970).
    constexpr chr::sys_seconds lo = chr::sys_days{chr::year{1678} / 1 / 1};
    constexpr chr::sys_seconds hi = chr::sys_days{chr::year{2262} / 1 / 1};
    // The offset says how far local time is ahead of UTC, so it is subtracted: 12:00 at +02:00 is
    // 10:00 UTC.
    auto utc = base - offset;
    // Checked in whole seconds, before widening to nanoseconds could overflow, and after the
    // offset, which can move an instant across a limit.
    if (utc < lo || utc >= hi) return bad_timestamp(text);
    return SysNanos{utc} + chr::nanoseconds{nanos};
}

// Rounds down, so 12:30:05.9 gives 12:30:05, and instants before 1970 move to the earlier second.
std::string format_utc_z(SysTime t) { return format_seconds(chr::floor<chr::seconds>(t), "Z"); }

std::string now_utc_z(const Clock& clock) { return format_utc_z(clock.now()); }

Result<SysTime> parse_utc_z(std::string_view text) {
    chr::sys_seconds t;
    // The size test comes first so that text[19] exists. Passing only "T" refuses the "t" and the
    // space that parse_rfc3339 accepts.
    if (text.size() != 20 || text[19] != 'Z' || !read_date_time(text, "T", t))
        return Error("invalid UTC time `" + std::string(text) + "`, expected %Y-%m-%dT%H:%M:%SZ");
    return SysTime{t};
}

}  // namespace korvessa::util
