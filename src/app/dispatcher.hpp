#pragma once
// The command dispatcher of the front end: command name -> handler. One
// dispatcher serves every host (browser bridge, desktop window) and the tests.
//
// Each area registers its commands in one function:
//
//   CommandArea area("settings");
//   area.async("get_settings", [](AppState& s) -> asio::awaitable<Result<AppSettings>> {...});
//   area.async("set_close_action", keys("action"),
//              [](AppState& s, std::string action) -> asio::awaitable<Result<void>> {...});
//   area.sync("preview_grid", keys("latitude", ...), [](AppState& s, double lat, ...) -> Result<...> {...});
//   dispatcher.add_area(std::move(area));   // refuses a name that is already taken
//
// Arguments are decoded from their camelCase keys in the order given, before
// the body runs; the first bad one ends the call with
//   "command {cmd} missing required key {key}"               (absent, not optional)
//   "invalid args `{key}` for command `{cmd}`: {decoder message}"
// A std::optional parameter may be absent or null. A success value goes back
// as JSON text (void as null), an error as its text unchanged.
//
// Thread safety: add_area only during set-up; invoke from any thread after.
#include "json/codec.hpp"
#include "util/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvessa::app {

struct AppState;

// JSON text of the answer, or the error text.
using CommandReply = Result<std::string>;

// A result that is already JSON text (written as is).
struct RawJson {
    std::string text;
};

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message);
std::string missing_key_text(std::string_view command, std::string_view key);

inline CommandReply reply_text(std::string json_text) {
    return CommandReply(boost::system::in_place_value, std::move(json_text));
}

template <class... K>
constexpr std::array<std::string_view, sizeof...(K)> keys(K... k) {
    return {std::string_view(k)...};
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class F>
struct callable_traits : callable_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct callable_traits<R (C::*)(A...) const> {
    using result = R;
    using args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct callable_traits<R (C::*)(A...)> {
    using result = R;
    using args = std::tuple<std::decay_t<A>...>;
};
template <class R, class... A>
struct callable_traits<R (*)(A...)> {
    using result = R;
    using args = std::tuple<std::decay_t<A>...>;
};

template <class T>
struct awaitable_value;
template <class T>
struct awaitable_value<boost::asio::awaitable<T>> {
    using type = T;
};

template <class T>
Result<T> decode_arg(const json::Value& args, std::string_view command, std::string_view key) {
    auto it = args.find(std::string(key));
    if (it == args.end()) {
        if constexpr (is_optional<T>::value)
            return T{};
        else
            return Error(missing_key_text(command, key));
    }
    // Read from the value tree: no text positions in the messages.
    T out{};
    if (auto r = json::Codec<T>::read(json::from_value(*it), out, json::ReadContext{false}); !r)
        return Error(invalid_args_text(key, command, r.error().message));
    return Result<T>(boost::system::in_place_value, std::move(out));
}

template <class T>
std::string encode(const T& v) {
    if constexpr (std::is_same_v<T, RawJson>)
        return v.text;
    else if constexpr (std::is_same_v<T, json::Value>)
        return json::dump(v);
    else
        return json::to_json(v);
}

template <class R>
CommandReply to_reply(R&& r) {
    using V = typename std::decay_t<R>::value_type;
    if (!r) return r.error();
    if constexpr (std::is_void_v<V>)
        return reply_text("null");
    else
        return reply_text(encode(*r));
}

// Decodes the arguments (tuple of parameter types after AppState&) in order.
template <class Tuple, std::size_t... I>
Result<std::tuple<std::tuple_element_t<I + 1, Tuple>...>> decode_all(const json::Value& args,
                                                                       std::string_view command,
                                                                       const std::string_view* keys,
                                                                       std::index_sequence<I...>) {
    std::tuple<std::tuple_element_t<I + 1, Tuple>...> out;
    Result<void> status;
    (void)args, (void)command, (void)keys;
    (([&] {
         if (!status) return;
         auto v = decode_arg<std::tuple_element_t<I + 1, Tuple>>(args, command, keys[I]);
         if (!v)
             status = v.error();
         else
             std::get<I>(out) = std::move(*v);
     }()),
     ...);
    if (!status) return status.error();
    return out;
}

}  // namespace detail

class CommandArea {
public:
    using AsyncBody = std::function<boost::asio::awaitable<CommandReply>(AppState&, const json::Value&)>;
    using SyncBody = std::function<CommandReply(AppState&, const json::Value&)>;
    struct Command {
        std::string name;
        AsyncBody async_body;  // one of the two is set
        SyncBody sync_body;
    };

    explicit CommandArea(std::string name) : name_(std::move(name)) {}

    // A command run as a task of the shared runtime:
    // F = (AppState&, Args...) -> awaitable<Result<R>>, one key per Args.
    template <std::size_t N, class F>
    CommandArea& async(std::string name, std::array<std::string_view, N> arg_keys, F f);
    template <class F>
    CommandArea& async(std::string name, F f) {
        return async(std::move(name), std::array<std::string_view, 0>{}, std::move(f));
    }

    // A command run inside the dispatcher's call: F = (AppState&, Args...) -> Result<R>.
    template <std::size_t N, class F>
    CommandArea& sync(std::string name, std::array<std::string_view, N> arg_keys, F f);
    template <class F>
    CommandArea& sync(std::string name, F f) {
        return sync(std::move(name), std::array<std::string_view, 0>{}, std::move(f));
    }

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const std::vector<Command>& commands() const { return commands_; }

private:
    std::string name_;
    std::vector<Command> commands_;
};

class Dispatcher {
public:
    // Adds every command of the area, or none: a name already registered
    // (by this or another area) refuses the whole area with
    // "command `{}` of area `{}` is already registered by area `{}`".
    Result<void> add_area(const CommandArea& area);

    [[nodiscard]] bool has(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> names() const;

    // Runs one command. `args` is the argument object (null counts as {}).
    // Unknown names: "command {} not found". A body that throws gives
    // "command {} failed: {}" instead of ending the process.
    boost::asio::awaitable<CommandReply> invoke(AppState& state, std::string name, json::Value args) const;

private:
    struct Entry {
        std::string area;
        CommandArea::Command command;
    };
    std::shared_ptr<const Entry> find(std::string_view name) const;

    mutable std::shared_mutex mu_;
    std::map<std::string, std::shared_ptr<const Entry>, std::less<>> commands_;  // GUARDED_BY(mu_)
};

// ------------------------------------------------------------------ templates

template <std::size_t N, class F>
CommandArea& CommandArea::async(std::string name, std::array<std::string_view, N> arg_keys, F f) {
    using Traits = detail::callable_traits<F>;
    using Args = typename Traits::args;
    static_assert(std::tuple_size_v<Args> == N + 1, "one key per argument after AppState&");
    std::string command = name;
    Command c;
    c.name = std::move(name);
    c.async_body = [command, arg_keys, f = std::move(f)](AppState& state,
                                                         const json::Value& args) -> boost::asio::awaitable<CommandReply> {
        auto decoded = detail::decode_all<Args>(args, command, arg_keys.data(), std::make_index_sequence<N>{});
        if (!decoded) co_return decoded.error();
        auto call = [&](auto&... a) { return f(state, std::move(a)...); };
        auto task = std::apply(call, *decoded);
        auto result = co_await std::move(task);
        co_return detail::to_reply(std::move(result));
    };
    commands_.push_back(std::move(c));
    return *this;
}

template <std::size_t N, class F>
CommandArea& CommandArea::sync(std::string name, std::array<std::string_view, N> arg_keys, F f) {
    using Traits = detail::callable_traits<F>;
    using Args = typename Traits::args;
    static_assert(std::tuple_size_v<Args> == N + 1, "one key per argument after AppState&");
    std::string command = name;
    Command c;
    c.name = std::move(name);
    c.sync_body = [command, arg_keys, f = std::move(f)](AppState& state, const json::Value& args) -> CommandReply {
        auto decoded = detail::decode_all<Args>(args, command, arg_keys.data(), std::make_index_sequence<N>{});
        if (!decoded) return decoded.error();
        return detail::to_reply(std::apply([&](auto&... a) { return f(state, std::move(a)...); }, *decoded));
    };
    commands_.push_back(std::move(c));
    return *this;
}

}  // namespace korvessa::app
