/*
 * Finds and opens the GTK module once per process, and builds the callbacks through which that
 * module reaches the program's assets, rules, geometry file and link opener. Opening goes from the
 * path lookup through dlopen and dlsym to a version check, and the first step that fails ends it
 * with an error text. The two halves share no state: the load result is cached, while
 * desktop_services builds a fresh set on each call.
 */
#include "platform/desktop_module.hpp"

#include "json/writer.hpp"
#include "platform/module_path.hpp"
#include "platform/permissions.hpp"
#include "platform/url_opener.hpp"

#include <dlfcn.h>

#include <mutex>

namespace korvessa::platform {

namespace fs = std::filesystem;

Result<fs::path> desktop_module_path() { return module_path(kDesktopModuleFileName, kDesktopModuleEnv); }

namespace {

Result<const DesktopInterface*> open_module() {
    const auto found = desktop_module_path();
    if (!found) return Error("cannot find the desktop module: " + found.error().message);
    const fs::path& path = *found;
    const std::string where = "cannot load the desktop module " + path.string();
    // The module is never unloaded: GTK and WebKit cannot be.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // RTLD_NOW binds the symbols during dlopen, so a missing library or function fails here rather
    // than at a later call.
    if (!handle) {
        const char* why = ::dlerror();
        return Error(where + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<DesktopEntryPointFn>(::dlsym(handle, kDesktopEntryPoint));
    if (!entry) return Error(where + ": it has no entry point " + kDesktopEntryPoint);
    const DesktopInterface* module = entry();
    // The version is tested before any function pointer in the table is used, since another build
    // may lay out the later members differently.
    if (!module || module->version != kDesktopInterfaceVersion)
        return Error(where + ": it is version " + (module ? std::to_string(module->version) : "unknown") +
                     ", this program needs version " + std::to_string(kDesktopInterfaceVersion) +
                     " (rebuild them together)");
    return module;
}

}  // namespace

// A returned error is kept as well, so a failed load is not tried again in this process, even if
// the file or the environment variable changes.
Result<const DesktopInterface*> load_desktop_module() {
    static std::once_flag once;
    static Result<const DesktopInterface*> loaded = Error("not loaded");
    std::call_once(once, [] { loaded = open_module(); });
    return loaded;
}

DesktopServices desktop_services(AssetTable assets, const fs::path& data_dir) {
    DesktopServices s;
    s.load_asset = [assets](std::string_view path) -> Result<PageAsset> {
        auto asset = load_asset(assets, path);
        if (!asset) return asset.error();
        PageAsset page{asset->content_type, std::move(asset->body), {}};
        if (asset->is_html()) page.content_security_policy = content_security_policy({}, {});
        return page;
    };
    s.check_command = [](std::string_view command, bool local) {
        return check_command(kMainWindowLabel, local, command);
    };
    s.may_open_url = [](std::string_view url) { return opener_allows(url); };
    s.open_url = [opener = desktop_url_opener()](std::string_view url) { return opener->open(url); };
    // The two geometry lambdas each hold a copy of this path, so they do not depend on the
    // data_dir reference after the return.
    const fs::path state_file = data_dir / kWindowStateFileName;
    s.load_geometry = [state_file] { return load_window_geometry(state_file); };
    s.save_geometry = [state_file](const WindowGeometry& g) { return save_window_geometry(state_file, g); };
    s.string_literal = [](std::string_view text) {
        std::string out;
        json::append_string(out, text);
        return out;
    };
    return s;
}

}  // namespace korvessa::platform
