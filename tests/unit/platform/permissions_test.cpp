/*
 * Checks which commands a window may call and which addresses the opener takes. A command named
 * "plugin:..." needs the main window, local content and an entry in a sorted table, while the
 * application's own commands pass from anywhere. Addresses are judged by how they begin. The
 * refusal messages are compared word for word, and the wildcard matcher is tested by itself at the
 * end.
 */
#include "platform/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace korvessa::platform {
namespace {

// The cases pair allowed commands with refused ones of the same plugin, so a rule that opened up a
// whole plugin would fail: "plugin:store|get" passes, "plugin:store|clear" does not. The last four
// vary the window and the origin instead.
TEST(Permissions, ShellCommandsFollowTheAllowedTable) {
    struct Case {
        const char* window;
        bool local;
        const char* command;
        bool allowed;
    };
    const Case cases[] = {
        {"main", true, "plugin:store|get", true},
        {"main", true, "plugin:store|set", true},
        {"main", true, "plugin:store|load", true},
        {"main", true, "plugin:store|save", true},
        {"main", true, "plugin:store|has", false},
        {"main", true, "plugin:store|clear", false},
        {"main", true, "plugin:store|keys", false},
        {"main", true, "plugin:dialog|open", true},
        {"main", true, "plugin:dialog|save", true},
        {"main", true, "plugin:dialog|message", false},
        {"main", true, "plugin:dialog|ask", false},
        {"main", true, "plugin:window|is_maximized", true},
        {"main", true, "plugin:window|internal_toggle_maximize", true},
        {"main", true, "plugin:window|minimize", false},
        {"main", true, "plugin:window|set_title", false},
        {"main", true, "plugin:window|close", false},
        {"main", true, "plugin:webview|set_webview_zoom", true},
        {"main", true, "plugin:webview|create_webview", false},
        {"main", true, "plugin:opener|open_url", true},
        {"main", true, "plugin:opener|open_path", false},
        {"main", true, "plugin:app|version", true},
        {"main", true, "plugin:event|listen", true},
        {"main", true, "plugin:fs|read_file", false},
        {"main", true, "plugin:http|fetch", false},
        {"main", true, "plugin:notification|notify", false},
        {"main", true, "plugin:autostart|enable", false},
        {"main", true, "plugin:window-state|save_window_state", false},
        {"main", true, "plugin:log|log", false},
        // Another window, or remote content, gets no shell command at all.
        {"other", true, "plugin:app|version", false},
        {"main", false, "plugin:store|get", false},
        // The application's own commands are never checked.
        {"main", true, "get_projects", true},
        {"other", false, "quit_app", true},
    };
    // The refusal names the command exactly as it was passed in. The text is the same whether the
    // window, the origin or the table was the reason.
    for (const auto& c : cases) {
        auto r = check_command(c.window, c.local, c.command);
        EXPECT_EQ(bool(r), c.allowed) << c.window << (c.local ? " local " : " remote ") << c.command;
        if (!r) {
            EXPECT_EQ(r.error().message, std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

// The exact count makes adding or removing a permission a deliberate change: whoever edits the
// table has to edit this number too.
TEST(Permissions, TheAllowedTableHasOneHundredAndOneSortedCommands) {
    auto table = allowed_shell_commands();
    EXPECT_EQ(table.size(), 101u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
    // adjacent_find sees only neighbours, so it proves there are no duplicates only because the
    // table was just shown to be sorted.
    EXPECT_EQ(std::adjacent_find(table.begin(), table.end()), table.end());
}

TEST(Permissions, TheOpenerTakesMailTelAndWebAddressesOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/path?q=1#f", true},
        {"http://localhost:1423/mcp", true},
        {"mailto:someone@example.com", true},
        {"tel:+441234567890", true},
        {"https://", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"HTTPS://example.com", false},
        {" https://example.com", false},
        {"korvessa://app/index.html", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) {
        auto r = check_open_url(url);
        EXPECT_EQ(bool(r), allowed) << url;
        if (!r) {
            EXPECT_EQ(r.error().message, std::string("Not allowed to open url ") + url);
        }
    }
}

// A star stands for any run of characters, including none, and the pattern has to use up the whole
// text: "a*c" fails on "abcd" because of the final "d".
TEST(Permissions, WildcardsMatchTheWholeText) {
    EXPECT_TRUE(wildcard_match("a*c", "abbbc"));
    EXPECT_TRUE(wildcard_match("a*c*", "abcxc"));
    EXPECT_TRUE(wildcard_match("*", ""));
    EXPECT_FALSE(wildcard_match("a*c", "abcd"));
    EXPECT_FALSE(wildcard_match("abc", "ab"));
}

}  // namespace
}  // namespace korvessa::platform
