/*
 * Hands an address to the desktop through GIO and starts xdg-open when GIO cannot launch a
 * handler. A second opener launches nothing and answers with an error that quotes the address.
 * Both classes are local to the file, so callers get them only through the two factory functions.
 */
#include "platform/url_opener.hpp"

#include <gio/gio.h>

#include <string>

namespace korvessa::platform {

namespace {

// Takes ownership of err: the message is copied out before the free. A null err gives "unknown
// error".
std::string opener_error_message(GError* err) {
    std::string text = err && err->message ? err->message : "unknown error";
    if (err) g_error_free(err);
    return text;
}

class DesktopUrlOpener final : public UrlOpener {
public:
    Result<void> open(std::string_view url) override {
        // A string_view need not end in a null character; both launch calls need one that does.
        std::string text(url);
        GError* err = nullptr;
        if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &err)) return {};
        std::string reason = opener_error_message(err);
        gchar* argv[] = {const_cast<gchar*>("xdg-open"), text.data(), nullptr};
        const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                    G_SPAWN_STDERR_TO_DEV_NULL);
        // Success means the child process started, not that it managed to open the address.
        if (g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &err)) return {};
        return Error("cannot open " + text + ": " + reason + "; " + opener_error_message(err));
    }
};

}  // namespace

std::shared_ptr<UrlOpener> desktop_url_opener() { return std::make_shared<DesktopUrlOpener>(); }

namespace {

class BrowserModeUrlOpener final : public UrlOpener {
public:
    Result<void> open(std::string_view url) override {
        return Error(
            "Korvessa is running in browser mode, where it cannot open links in your desktop's browser: open " +
            std::string(url) + " in a browser tab");
    }
};

}  // namespace

std::shared_ptr<UrlOpener> browser_mode_url_opener() { return std::make_shared<BrowserModeUrlOpener>(); }

}  // namespace korvessa::platform
