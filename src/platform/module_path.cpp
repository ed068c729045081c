/*
 * Builds the path a module is loaded from: a non-empty environment variable wins, else module_path
 * gets the running program's path and find_module tries the candidates in order.
 */
#include "platform/module_path.hpp"

#include "platform/autostart.hpp"

#include <cstdlib>
#include <system_error>

namespace korvessa::platform {

namespace fs = std::filesystem;

std::vector<fs::path> module_candidates(const fs::path& program, std::string_view file_name) {
    const fs::path dir = program.parent_path();
    // For /usr/bin/korvessa these are /usr/bin/<file_name> and /usr/lib/korvessa/<file_name>.
    return {dir / file_name, (dir.parent_path() / kInstalledModuleDir / file_name).lexically_normal()};
}

fs::path find_module(const fs::path& program, std::string_view file_name) {
    const auto candidates = module_candidates(program, file_name);
    for (const auto& c : candidates) {
        std::error_code ec;
        // With ec, a path that cannot be examined counts as absent instead of throwing.
        if (fs::is_regular_file(c, ec)) return c;
    }
    return candidates.front();
}

Result<fs::path> module_path(std::string_view file_name, const char* env) {
    if (const char* p = env ? std::getenv(env) : nullptr; p && *p) return fs::path(p);
    auto exe = current_executable();
    if (!exe) return exe.error();
    return find_module(*exe, file_name);
}

}  // namespace korvessa::platform
