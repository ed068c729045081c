/*
 * Decides whether a configured browser path may be used and returns its resolved form. The file
 * name and the absolute form are checked first, without touching the file system. The path is then
 * resolved and compared with the allowed folders one component at a time.
 */
#include "scanner/browser/browser_path.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "util/text.hpp"

namespace korvessa::scanner::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 12> kKnownNames = {
    "brave",
    "brave.exe",
    "chrome",
    "chrome.exe",
    "chromium",
    "chromium.exe",
    "chromium-browser",
    "msedge.exe",
    "google-chrome",
    "google chrome",
    "google-chrome-stable",
    "microsoft-edge",
};

}  // namespace

bool is_known_browser_name(std::string_view file_name) {
    // The names are ASCII, and no non-ASCII letter lower-cases into one of
    // their letters, so ASCII lower-casing decides exactly as full Unicode
    // lower-casing would.
    const std::string lowered = util::ascii_lower(file_name);
    return std::find(kKnownNames.begin(), kKnownNames.end(), lowered) != kKnownNames.end();
}

const std::vector<fs::path>& default_browser_roots() {
    static const std::vector<fs::path> roots = {
        "/usr/bin",
        "/usr/lib/chromium",
        "/usr/lib/chromium-browser",
        "/usr/lib64/chromium-browser",
        "/opt/google/chrome",
        "/opt/google/chrome-beta",
        "/opt/chromium.org/chromium",
        "/opt/brave.com/brave",
        "/opt/microsoft/msedge",
        "/snap/bin",
    };
    return roots;
}

// Compares text only and resolves neither links nor "..", so both arguments should already be
// canonical. Whole components matter: "/usr/bin2/chrome" is not inside "/usr/bin", though it
// starts with the same characters.
bool path_is_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::optional<fs::path> find_browser_executable(const fs::path& configured,
                                                const std::vector<fs::path>& roots) {
    const fs::path name = configured.filename();
    if (name.empty() || !is_known_browser_name(name.string())) return std::nullopt;
    if (!configured.is_absolute()) return std::nullopt;
    std::error_code ec;
    // The error_code form reports a missing file without throwing. Links are resolved before the
    // folder test, so a link in /usr/bin that leads to a home folder is refused.
    const fs::path canonical = fs::canonical(configured, ec);
    if (ec) return std::nullopt;
    // The caller receives the resolved path, whose file name can differ from the configured one
    // that passed the name check.
    for (const auto& root : roots)
        if (path_is_within(canonical, root)) return canonical;
    return std::nullopt;
}

}  // namespace korvessa::scanner::browser
