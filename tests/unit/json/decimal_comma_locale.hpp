#pragma once
// A test fixture that runs each test with the process's C locale set to one
// whose decimal separator is a comma, as GTK's setlocale(LC_ALL, "") leaves
// it for a German user. It uses the system's de_DE.UTF-8 when that
// is installed; otherwise it builds a locale holding only the German number
// format into a private LOCPATH folder with localedef (glibc's libc-bin, plus
// the charmaps of the `locales` package). Without either the test is skipped,
// saying why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvessa::testing {

class DecimalCommaLocaleTest : public ::testing::Test {
   protected:
    void SetUp() override {
        previous_ = std::setlocale(LC_ALL, nullptr);
        if (!use("de_DE.UTF-8") && !build_private_locale()) {
            GTEST_SKIP() << "no decimal-comma locale: de_DE.UTF-8 is not installed and localedef could not "
                            "build one (install the `locales` package)";
        }
        // The fault these tests guard against must be live: C conversions now
        // expect a comma.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);
    }

    void TearDown() override {
        std::setlocale(LC_ALL, previous_.c_str());
        if (!locpath_.empty()) {
            ::unsetenv("LOCPATH");
            std::error_code ec;
            std::filesystem::remove_all(locpath_, ec);
        }
    }

   private:
    static constexpr const char* kPrivateName = "xx_DC";

    static bool use(const char* name) { return std::setlocale(LC_ALL, name) != nullptr; }

    bool build_private_locale() {
        std::string dir = (std::filesystem::temp_directory_path() / "korvessa-locale-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) return false;
        locpath_ = dir;
        const auto source = locpath_ / "decimal_comma.src";
        std::ofstream(source) << "LC_NUMERIC\n"
                                 "decimal_point \"<U002C>\"\n"
                                 "thousands_sep \"<U002E>\"\n"
                                 "grouping 3;3\n"
                                 "END LC_NUMERIC\n";
        // -c: the other categories are left at their defaults, which localedef
        // warns about (and exits 1); whether the locale loads is what counts.
        const std::string cmd = "localedef -c -i '" + source.string() + "' -f ANSI_X3.4-1968 '" +
                                (locpath_ / kPrivateName).string() + "' >/dev/null 2>&1";
        const int exit_status = std::system(cmd.c_str());
        static_cast<void>(exit_status);
        ::setenv("LOCPATH", locpath_.c_str(), 1);
        return use(kPrivateName);
    }

    std::string previous_;
    std::filesystem::path locpath_;
};

}  // namespace korvessa::testing
