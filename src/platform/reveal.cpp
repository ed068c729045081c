/*
 * Asks the desktop to show a folder or file, or explains why it cannot. The desktop manager turns
 * the path into a URI, tries the D-Bus service and, if that fails, starts a separate program on
 * the folder. The browser-mode manager starts nothing and answers with an error naming the path.
 * Neither class holds state.
 */
#include "platform/reveal.hpp"

#include <gio/gio.h>

namespace korvessa::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kDbusTimeoutMs = 5000;

// Takes over err and frees it, so the caller must not use it afterwards. A null err gives "unknown
// error".
std::string take_error_text(GError* err) {
    std::string text = err && err->message ? err->message : "unknown error";
    if (err) g_error_free(err);
    return text;
}

// One FileManager1 method ("ShowFolders", "ShowItems") with one URI.
Result<void> call_file_manager(const char* method, const std::string& uri) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) return Error(take_error_text(err));
    // The "^as" in the format below reads a C string array up to its null entry, so the null must
    // stay.
    const gchar* uris[] = {uri.c_str(), nullptr};
    // Blocks the calling thread for up to 5 seconds; a timeout counts as a failure and leads
    // callers to the fallback. The call takes over the floating parameter variant, so it is not
    // freed here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", method,
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, nullptr, &err);
    g_object_unref(bus);
    if (!reply) return Error(take_error_text(err));
    g_variant_unref(reply);
    return {};
}

Result<void> spawn_folder_opener(const fs::path& folder) {
    auto args = folder_opener_argv(folder);
    // argv points into the strings of args, which must stay alive and unchanged until the spawn
    // returns; the closing null ends the vector.
    std::vector<gchar*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* err = nullptr;
    // No G_SPAWN_DO_NOT_REAP_CHILD: glib reaps the child itself.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL);
    // Success means the program was started; its exit status is not seen.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &err))
        return Error("the file manager could not be started: " + take_error_text(err));
    return {};
}

class DesktopFileManager final : public FileManager {
public:
    Result<void> open_folder(const fs::path& folder) override {
        auto uri = file_uri(folder);
        if (!uri) return uri.error();
        // The D-Bus error is dropped here, so a caller sees just the fallback's error if that
        // fails too.
        if (call_file_manager("ShowFolders", *uri)) return {};
        return spawn_folder_opener(folder);
    }
    Result<void> show_file(const fs::path& file) override {
        auto uri = file_uri(file);
        if (!uri) return uri.error();
        if (call_file_manager("ShowItems", *uri)) return {};
        // Without the service only the folder is opened: xdg-open on the
        // file itself would run its default application.
        return spawn_folder_opener(file.parent_path());
    }
};

}  // namespace

std::shared_ptr<FileManager> desktop_file_manager() { return std::make_shared<DesktopFileManager>(); }

namespace {

class BrowserModeFileManager final : public FileManager {
public:
    Result<void> open_folder(const fs::path& folder) override {
        return Error(
            "Korvessa is running in browser mode, where it cannot open folders on your desktop. The folder is " +
            folder.string());
    }
    Result<void> show_file(const fs::path& file) override {
        return Error("Korvessa is running in browser mode, where it cannot show files in a folder. The file is " +
                     file.string());
    }
};

}  // namespace

std::shared_ptr<FileManager> browser_mode_file_manager() { return std::make_shared<BrowserModeFileManager>(); }

Result<std::string> file_uri(const fs::path& path) {
    if (!path.is_absolute()) return Error("not an absolute path: " + path.native());
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) return Error(take_error_text(err));
    // Copied first because glib's string must be released with g_free.
    std::string out = uri;
    g_free(uri);
    return Result<std::string>(boost::system::in_place_value, std::move(out));
}

std::vector<std::string> folder_opener_argv(const fs::path& folder) { return {"xdg-open", folder.native()}; }

}  // namespace korvessa::platform
