/*
 * Saves a window's size, position and maximized state to a file and reads them back, all under a
 * locale that writes decimals with a comma. Every test works in its own folder, made before it and
 * removed after it. A file that is missing or makes no sense gives no geometry at all, while half
 * a position costs only the position.
 */
#include "platform/window_state.hpp"

#include "../json/decimal_comma_locale.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace korvessa::platform {
namespace {

namespace fs = std::filesystem;

// Under the locale GTK would set for a German user.
class WindowState : public testing::DecimalCommaLocaleTest {
protected:
    // The base class goes first here and last in TearDown, so the file work happens entirely under
    // the comma locale.
    void SetUp() override {
        DecimalCommaLocaleTest::SetUp();
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        DecimalCommaLocaleTest::TearDown();
    }
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the next load. An earlier file is overwritten.
    void write(const std::string& text) { std::ofstream(file) << text; }
    fs::path dir = fs::temp_directory_path() / ("korvessa-window-state-" + std::to_string(::getpid()));
    fs::path file = dir / kWindowStateFileName;
};

// The cases cover a missing position, a negative one as on a screen to the left, and 0,0, which
// must come back as a position and not as a missing one.
TEST_F(WindowState, GeometryRoundTripsUnderADecimalCommaLocale) {
    const WindowGeometry cases[] = {
        {1920, 1080, std::nullopt, std::nullopt, false},
        {1400, 900, -1200, 35, true},
        {1280, 720, 0, 0, false},
    };
    for (const auto& g : cases) {
        ASSERT_TRUE(save_window_geometry(file, g));
        EXPECT_EQ(load_window_geometry(file), g) << g.width << "x" << g.height;
    }
}

// The number 1.5e3 equals 1500 but is not written as an integer, and 99999999999 does not fit into
// 32 bits; both are refused, like a zero width or a width given as text.
TEST_F(WindowState, UnreadableOrImpossibleFilesGiveTheDefaults) {
    EXPECT_EQ(load_window_geometry(file), std::nullopt);  // no file
    for (const char* text : {"", "{", "[]", R"({"width":0,"height":700})", R"({"width":1.5e3,"height":800})",
                             R"({"width":"1400","height":800})", R"({"width":1400})",
                             R"({"width":99999999999,"height":800})"}) {
        write(text);
        EXPECT_EQ(load_window_geometry(file), std::nullopt) << text;
    }
    // A position needs both coordinates.
    write(R"({"width":1400,"height":800,"x":10,"maximized":true})");
    // The lone x is dropped, but the size and the maximized state are kept.
    EXPECT_EQ(load_window_geometry(file), (WindowGeometry{1400, 800, std::nullopt, std::nullopt, true}));
}

}  // namespace
}  // namespace korvessa::platform
