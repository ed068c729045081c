#pragma once
// UTC timestamps: the RFC 3339 text every record stores ("+00:00", never "Z"),
// the "Z" form of schedule run times, and an injectable clock.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace korvessa::util {

using SysTime = std::chrono::system_clock::time_point;
// Nanosecond instant: the finest a stored timestamp can carry.
using SysNanos = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Source of "now". Production code takes a Clock& so tests can fix the time.
class Clock {
   public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual SysTime now() const = 0;
};

// The real wall clock.
class SystemClock final : public Clock {
   public:
    [[nodiscard]] SysTime now() const override { return std::chrono::system_clock::now(); }
    // One shared instance for callers that need a default.
    static const SystemClock& instance();
};

// A clock that only moves when told to. Thread-safe.
class ManualClock final : public Clock {
   public:
    explicit ManualClock(SysTime start = SysTime{}) : now_(start) {}
    [[nodiscard]] SysTime now() const override;
    void set(SysTime t);
    void advance(std::chrono::nanoseconds d);

   private:
    mutable std::mutex mu_;
    SysTime now_;  // GUARDED_BY(mu_)
};

// "2024-05-01T12:30:05+00:00", with a fraction of 3, 6 or 9 digits only when
// the sub-second part is not zero (the fewest digits that hold it exactly).
// Takes a SysTime as well (it converts without loss).
std::string format_rfc3339(SysNanos t);
// format_rfc3339(clock.now()).
std::string now_rfc3339(const Clock& clock);

// Reads RFC 3339 date-times: "T" or "t" (or a space) between date and time,
// a fraction of any length (digits past the ninth dropped), then "Z"/"z" or a
// numeric offset "+HH:MM"/"-HH:MM".
// Returns the UTC instant. Error text: "invalid RFC 3339 timestamp: `{}`"
// (also for instants outside the years 1678..2261 that SysNanos can hold).
Result<SysNanos> parse_rfc3339(std::string_view text);

// Schedule run times: "%Y-%m-%dT%H:%M:%SZ" in UTC, whole seconds (truncated).
std::string format_utc_z(SysTime t);
std::string now_utc_z(const Clock& clock);
// Reads exactly that form (20 characters, "Z" at the end). Error text:
// "invalid UTC time `{}`, expected %Y-%m-%dT%H:%M:%SZ".
Result<SysTime> parse_utc_z(std::string_view text);

}  // namespace korvessa::util
