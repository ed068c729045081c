/*
 * Keeps a map from command name to handler and runs one handler per call. Areas are added under
 * the exclusive lock; lookups take the shared lock and hand out a shared pointer, so no lock is
 * held while a body runs. What a body returns or throws becomes one reply, and its error text is
 * scrubbed of secrets before it leaves.
 */
#include "app/dispatcher.hpp"

#include "app/secrets.hpp"

#include <exception>
#include <mutex>
#include <set>

namespace korvessa::app {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(message);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

Result<void> Dispatcher::add_area(const CommandArea& area) {
    std::unique_lock lock(mu_);
    // Catches a name used twice within this area, which the map cannot show because nothing of the
    // area is in it yet.
    std::set<std::string_view> in_area;
    for (const auto& c : area.commands()) {
        if (auto it = commands_.find(c.name); it != commands_.end())
            return Error("command `" + c.name + "` of area `" + area.name() + "` is already registered by area `" +
                         it->second->area + "`");
        if (!in_area.insert(c.name).second)
            return Error("command `" + c.name + "` of area `" + area.name() + "` is already registered by area `" +
                         area.name() + "`");
    }
    // Every name has passed by now, so no insert can meet a duplicate and leave the area half
    // added.
    for (const auto& c : area.commands())
        commands_.emplace(c.name, std::make_shared<const Entry>(Entry{area.name(), c}));
    return {};
}

bool Dispatcher::has(std::string_view name) const { return find(name) != nullptr; }

std::vector<std::string> Dispatcher::names() const {
    std::shared_lock lock(mu_);
    std::vector<std::string> out;
    out.reserve(commands_.size());
    for (const auto& [name, _] : commands_) out.push_back(name);
    return out;
}

std::shared_ptr<const Dispatcher::Entry> Dispatcher::find(std::string_view name) const {
    std::shared_lock lock(mu_);
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : it->second;
}

boost::asio::awaitable<CommandReply> Dispatcher::invoke(AppState& state, std::string name, json::Value args) const {
    // Held in the coroutine frame, so the entry outlives any suspension of its body.
    auto entry = find(name);
    if (!entry) co_return Error("command " + name + " not found");
    if (args.is_null()) args = json::Value::object();
    if (!args.is_object())
        co_return Error("invalid args for command `" + name + "`: expected an object of named arguments");

    CommandReply reply = Error("");
    std::string failure;
    try {
        // A sync body finishes on the calling thread, while an async one may suspend; it can keep
        // using args by reference because this coroutine's frame owns them.
        if (entry->command.sync_body)
            reply = entry->command.sync_body(state, args);
        else
            reply = co_await entry->command.async_body(state, args);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    if (!failure.empty()) reply = Error("command " + name + " failed: " + failure);
    // A secret must never travel back inside an error text.
    if (!reply) reply = Error(scrub_secrets(reply.error().message));
    co_return reply;
}

}  // namespace korvessa::app
