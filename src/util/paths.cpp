/*
 * Finds per-user folders in layers: ensure_app_data_dir creates what app_data_dir computes, which
 * falls back on home_dir. An error from a lower layer is passed up unchanged.
 */
#include "util/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace korvessa::util {

Result<std::filesystem::path> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::filesystem::path(pw->pw_dir);
    return Error("cannot find the home folder");
}

Result<std::filesystem::path> app_data_dir() {
    std::filesystem::path base;
    // A relative value is ignored, not resolved, so this variable cannot tie the folder to the
    // working directory.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && std::filesystem::path(x).is_absolute()) {
        base = x;
    } else {
        auto home = home_dir();
        if (!home) return home.error();
        base = *home / ".local" / "share";
    }
    return base / kAppIdentifier;
}

Result<std::filesystem::path> ensure_app_data_dir() {
    auto dir = app_data_dir();
    if (!dir) return dir;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    // A folder that already exists leaves ec clear, so repeated calls succeed.
    if (ec) return Error("cannot create " + dir->string() + ": " + ec.message());
    return dir;
}

}  // namespace korvessa::util
