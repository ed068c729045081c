/*
 * Each shell command here is a plain function that takes AppState, and its arguments if it has
 * any, and gives back a Result; register_shell_commands ties them to their names in one "shell"
 * area. The handlers keep no state of their own and reach the opener, store and window through
 * s.shell, where each may be unset. Without an opener or store the command fails with an error,
 * while a zoom without a window still succeeds.
 */
#include "commands/shell.hpp"

#include "app/app_state.hpp"
#include "app/version.hpp"
#include "platform/permissions.hpp"

#include <cmath>

namespace korvessa::commands {

using app::AppState;

namespace {

Result<std::string> app_version(AppState&) {
    return Result<std::string>(boost::system::in_place_value, app::kAppVersion);
}

Result<void> open_url(AppState& s, std::string url) {
    // The check comes before the opener is looked up, so a refused URL reports the check's own
    // error even where no opener exists.
    if (auto allowed = platform::check_open_url(url); !allowed) return allowed.error();
    if (!s.shell.opener) return Error("opening links is not available");
    return s.shell.opener->open(url);
}

Result<std::shared_ptr<platform::KeyValueStore>> store_of(AppState& s) {
    if (!s.shell.store) return Error("the key-value store is not available");
    return s.shell.store;
}

Result<void> check_key(const std::string& key) {
    if (key.empty()) return Error("store key must not be empty");
    return {};
}

// Like the other store commands, looks for the store before checking the key, so with both at
// fault the missing store is what gets reported. A key without an entry is no error: it succeeds
// with a default-constructed json::Value.
Result<json::Value> store_get(AppState& s, std::string key) {
    auto store = store_of(s);
    if (!store) return store.error();
    if (auto k = check_key(key); !k) return k.error();
    auto value = (*store)->get(key);
    return Result<json::Value>(boost::system::in_place_value, value ? std::move(*value) : json::Value());
}

Result<void> store_set(AppState& s, std::string key, json::Value value) {
    auto store = store_of(s);
    if (!store) return store.error();
    if (auto k = check_key(key); !k) return k.error();
    return (*store)->set(key, std::move(value));
}

Result<void> store_delete(AppState& s, std::string key) {
    auto store = store_of(s);
    if (!store) return store.error();
    if (auto k = check_key(key); !k) return k.error();
    return (*store)->remove(key);
}

Result<void> set_zoom(AppState& s, double factor) {
    // NaN compares false with everything, so factor <= 0 alone would let it through; isfinite
    // stops it along with the infinities. 0.5 passes, 0 and -1 do not, and there is no upper
    // limit.
    if (!std::isfinite(factor) || factor <= 0) return Error("zoom factor must be a positive number");
    if (s.shell.window) s.shell.window->set_zoom(factor);
    return {};
}

}  // namespace

Result<void> register_shell_commands(app::Dispatcher& dispatcher) {
    app::CommandArea area("shell");
    // Quick and local: answered inside the call. The store's file write is
    // one small file.
    area.sync("app_version", app_version)
        .sync("open_url", app::keys("url"), open_url)
        .sync("store_get", app::keys("key"), store_get)
        .sync("store_set", app::keys("key", "value"), store_set)
        .sync("store_delete", app::keys("key"), store_delete)
        .sync("set_zoom", app::keys("factor"), set_zoom);
    return dispatcher.add_area(area);
}

}  // namespace korvessa::commands
