/*
 * Decides which shell commands the page may run and which addresses the opener may open, from two
 * constant tables. A command name goes through check_command, which weighs the table, the window
 * and its content together. An address goes through check_open_url to opener_allows, which tries
 * the patterns with wildcard_match. No state changes at run time, so the functions need neither a
 * lock nor an order of calls.
 */
#include "platform/permissions.hpp"

#include <algorithm>
#include <string>

namespace korvessa::platform {

namespace {

// The default sets of the core groups plus the dialog open/save, web-view
// zoom, opener default and four key-value store grants. Kept sorted.
constexpr std::string_view kAllowedSorted[] = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:store|get",
    "plugin:store|load",
    "plugin:store|save",
    "plugin:store|set",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|set_webview_zoom",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

constexpr std::string_view kOpenerScope[] = {"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

std::span<const std::string_view> allowed_shell_commands() { return kAllowedSorted; }

// A "plugin:" name must be listed, come from local content and come from the main window. So
// "plugin:store|get" passes there, while "plugin:store|remove" has no entry and is refused. The
// refusal text is the same whichever condition failed.
Result<void> check_command(std::string_view window_label, bool local, std::string_view name) {
    if (!name.starts_with("plugin:")) return {};
    // binary_search needs ascending byte order; an entry added out of place could be missed and
    // its command refused.
    bool listed = std::binary_search(std::begin(kAllowedSorted), std::end(kAllowedSorted), name);
    if (listed && local && window_label == kMainWindowLabel) return {};
    return Error("Command " + std::string(name) + " not allowed by ACL");
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Greedy match with backtracking to the last star.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // star remembers where to come back to, and mark how far into the text that star
            // reaches, at first taking nothing.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one more character and retries what follows it. mark grows
            // each time, so the loop ends.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool opener_allows(std::string_view url) {
    return std::any_of(std::begin(kOpenerScope), std::end(kOpenerScope),
                       [url](std::string_view pattern) { return wildcard_match(pattern, url); });
}

Result<void> check_open_url(std::string_view url) {
    if (opener_allows(url)) return {};
    return Error("Not allowed to open url " + std::string(url));
}

}  // namespace korvessa::platform
