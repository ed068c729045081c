// The local calendar that dates the daily scan count.
#include "util/local_time.hpp"

#include <gtest/gtest.h>

#include <date/tz.h>

#include <cstdlib>

namespace korvessa::util {
namespace {

using namespace std::chrono;

// Each case pins the clock to a UTC instant and checks both the local date and the UTC instant of
// local midnight.
TEST(LocalCalendar, DateAndDayStartInAZone) {
    struct Case {
        const char* zone;
        sys_seconds now;
        const char* date;
        std::optional<std::string> day_start;
    };
    // In the first case 23:30 UTC is 00:30 in Berlin, already 11 March, and that day began at
    // 23:00 UTC. New York changed its clocks on the morning of 10 March, so noon UTC is 08:00 at
    // UTC-4, yet midnight still counts at UTC-5 and gives 05:00 UTC.
    const std::vector<Case> cases = {
        {"Europe/Berlin", sys_days{year{2024} / 3 / 10} + hours{23} + minutes{30}, "2024-03-11",
         "2024-03-10T23:00:00+00:00"},
        {"Europe/Berlin", sys_days{year{2024} / 7 / 1} + hours{21} + minutes{59}, "2024-07-01",
         "2024-06-30T22:00:00+00:00"},
        {"America/New_York", sys_days{year{2024} / 3 / 10} + hours{12}, "2024-03-10", "2024-03-10T05:00:00+00:00"},
        {"Asia/Kolkata", sys_days{year{2024} / 1 / 1}, "2024-01-01", "2023-12-31T18:30:00+00:00"},
        {"UTC", sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59}, "2024-02-29",
         "2024-02-29T00:00:00+00:00"},
        // Clocks jumped from 00:00 to 01:00: no local midnight that day.
        {"America/Sao_Paulo", sys_days{year{2018} / 11 / 4} + hours{15}, "2018-11-04", std::nullopt},
        // Clocks went back from 01:00 to 00:00: midnight happened twice.
        {"America/Havana", sys_days{year{2023} / 11 / 5} + hours{15}, "2023-11-05", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.date);
        ManualClock clock(c.now);
        LocalCalendar cal{&clock, find_zone(c.zone)};
        ASSERT_NE(cal.zone, nullptr);
        EXPECT_EQ(local_date_today(cal), c.date);
        EXPECT_EQ(local_day_start_utc(cal), c.day_start);
    }
}

// TZ belongs to the whole process, so each test must put it back or later tests would see another
// zone.
class TzVariable : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        // A variable that was absent is removed again, since an empty TZ is not the same as none.
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
    }
    std::optional<std::string> saved_;
};

TEST_F(TzVariable, NamesTheLocalZoneFirst) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Asia/Tokyo", "Asia/Tokyo"},
        {":Europe/Paris", "Europe/Paris"},
        {"/usr/share/zoneinfo/America/Chicago", "America/Chicago"},
    };
    // A leading colon and the zoneinfo folder are both stripped to leave the plain zone name.
    for (const auto& [tz, name] : cases) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        EXPECT_EQ(local_zone().name(), name);
    }
    setenv("TZ", "", 1);
    EXPECT_EQ(local_zone().get_info(sys_seconds{}).offset, seconds{0});
}

TEST_F(TzVariable, DefaultCalendarFollowsIt) {
    setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: usually a day ahead of UTC
    ManualClock clock(sys_days{year{2024} / 6 / 1} + hours{12});
    // Noon UTC on 1 June is 02:00 on 2 June at UTC+14, so the local day began two hours earlier,
    // at 10:00 UTC.
    EXPECT_EQ(local_date_today(LocalCalendar{&clock}), "2024-06-02");
    EXPECT_EQ(local_day_start_utc(LocalCalendar{&clock}), "2024-06-01T10:00:00+00:00");
}

}  // namespace
}  // namespace korvessa::util
