/*
 * Runs the shell commands by name and checks both the JSON they answer and what they do to the
 * parts plugged into state.shell: the URL opener, the key-value store and the window. The test
 * class registers the commands and installs a recording opener and a store in a temporary folder
 * before a test body starts. Tests then swap in a second store over the same file, or another
 * window, to see what outlives an object or reaches it.
 */
#include "commands/shell.hpp"
#include "fixture.hpp"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace korvessa::testing {
namespace {

namespace fs = std::filesystem;

// Keeps the URLs in call order and reports success every time, so an error from open_url in these
// tests must come from the command's own check.
class RecordingOpener final : public platform::UrlOpener {
public:
    Result<void> open(std::string_view url) override {
        opened.emplace_back(url);
        return {};
    }
    std::vector<std::string> opened;
};

// Starts at 1 and stores the factor unchanged, so a test can tell a refused call from one that
// arrived.
class ZoomWindow final : public platform::MainWindow {
public:
    void show() override {}
    void hide() override {}
    [[nodiscard]] bool is_visible() const override { return true; }
    [[nodiscard]] bool is_focused() const override { return true; }
    void set_zoom(double factor) override { zoom = factor; }
    double zoom = 1;
};

class ShellCommands : public CommandsFixture {
protected:
    ShellCommands() {
        EXPECT_TRUE(commands::register_shell_commands(dispatcher));
        fs::create_directories(dir);
        state.shell.opener = opener;
        state.shell.store = std::make_shared<platform::KeyValueStore>(dir / platform::kStoreFileName);
    }
    ~ShellCommands() override { fs::remove_all(dir); }

    // The process id keeps parallel test runs apart. Tests within one process share the path, so
    // the destructor removes the folder; otherwise keys stored by one test would show up in the
    // next.
    fs::path dir = fs::temp_directory_path() / ("korvessa-shell-cmd-" + std::to_string(::getpid()));
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

TEST_F(ShellCommands, AppVersionIsTheProgramsVersion) { EXPECT_EQ(ok("app_version"), "3.9.1"); }

TEST_F(ShellCommands, OpenUrlOpensOnlyTheAllowedSchemes) {
    for (const char* url : {"https://example.com/a?b=c", "http://example.com", "mailto:a@example.com", "tel:+15551234"})
        EXPECT_EQ(ok("open_url", {{"url", url}}), json::Value()) << url;
    EXPECT_EQ(opener->opened.size(), 4u);
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "HTTPS://x", ""})
        EXPECT_EQ(error("open_url", {{"url", url}}), std::string("Not allowed to open url ") + url) << url;
    // Still four: a refused URL is stopped before the opener is called.
    EXPECT_EQ(opener->opened.size(), 4u);
}

TEST_F(ShellCommands, StoreKeepsValuesAcrossStoreInstances) {
    EXPECT_EQ(ok("store_get", {{"key", "onboarding_dismissed"}}), json::Value());
    EXPECT_EQ(ok("store_set", {{"key", "onboarding_dismissed"}, {"value", true}}), json::Value());
    EXPECT_EQ(ok("store_set", {{"key", "nested"}, {"value", {{"a", {1, 2.5, "x"}}}}}), json::Value());
    EXPECT_EQ(ok("store_get", {{"key", "onboarding_dismissed"}}), true);

    // A fresh store reads what the first one wrote.
    state.shell.store = std::make_shared<platform::KeyValueStore>(dir / platform::kStoreFileName);
    EXPECT_EQ(ok("store_get", {{"key", "onboarding_dismissed"}}), true);
    EXPECT_EQ(ok("store_get", {{"key", "nested"}}), (json::Value{{"a", {1, 2.5, "x"}}}));
    EXPECT_EQ(ok("store_delete", {{"key", "onboarding_dismissed"}}), json::Value());
    // Deleting a key that was never set succeeds with null, so callers need not look first.
    EXPECT_EQ(ok("store_delete", {{"key", "never_set"}}), json::Value());
    EXPECT_EQ(ok("store_get", {{"key", "onboarding_dismissed"}}), json::Value());

    EXPECT_EQ(error("store_set", {{"key", "x"}}), "command store_set missing required key value");
    EXPECT_EQ(error("store_get", {{"key", ""}}), "store key must not be empty");
}

TEST_F(ShellCommands, UnreadableStoreReadsEmptyAndIsKeptBesideWhenReplaced) {
    const fs::path file = dir / platform::kStoreFileName;
    // The temporary stream closes at the end of the statement, so the broken JSON is on disk
    // before the next command runs.
    std::ofstream(file) << "{not json";
    EXPECT_EQ(ok("store_get", {{"key", "onboarding_dismissed"}}), json::Value());
    EXPECT_EQ(ok("store_set", {{"key", "onboarding_celebrated"}, {"value", true}}), json::Value());
    // The += works on a copy of the path and appends without a separator, giving the store's file
    // name followed by ".unreadable".
    std::ifstream kept(fs::path(file) += ".unreadable");
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "{not json");
    state.shell.store = std::make_shared<platform::KeyValueStore>(file);
    EXPECT_EQ(ok("store_get", {{"key", "onboarding_celebrated"}}), true);
}

TEST_F(ShellCommands, SetZoomReachesTheWindowAndRefusesNonsense) {
    auto zoomed = std::make_shared<ZoomWindow>();
    state.shell.window = zoomed;
    EXPECT_EQ(ok("set_zoom", {{"factor", 1.25}}), json::Value());
    EXPECT_EQ(zoomed->zoom, 1.25);
    EXPECT_EQ(error("set_zoom", {{"factor", 0}}), "zoom factor must be a positive number");
    EXPECT_EQ(error("set_zoom", {{"factor", -1}}), "zoom factor must be a positive number");
    // Zero and minus one left the earlier 1.25 in place, so the check comes before the window
    // call.
    EXPECT_EQ(zoomed->zoom, 1.25);

    // Browser mode answers null without effect.
    state.shell.window = std::make_shared<platform::BrowserWindow>();
    EXPECT_EQ(ok("set_zoom", {{"factor", 0.8}}), json::Value());
}

}  // namespace
}  // namespace korvessa::testing
