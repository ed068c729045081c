/*
 * Lets a unit test run commands by name and look at the answer or the error. The constructor fills
 * one state, which each call hands to the dispatcher; call drives the coroutine on io until it has
 * a result, and ok and error unwrap that result. A derived fixture can change the state or
 * register more commands in its own constructor, before the first call.
 */
#pragma once
// An AppState over a fresh in-memory database and an in-memory credential
// store, with the settings and window commands registered.
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "commands/settings.hpp"
#include "commands/window.hpp"
#include "platform/credentials_memory.hpp"
#include "support/run_awaitable.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

namespace korvessa::testing {

class CommandsFixture : public ::testing::Test {
protected:
    CommandsFixture() {
        auto db = db::Database::open_in_memory();
        EXPECT_TRUE(db) << db.error().message;
        state.db = *db;
        state.credentials = store;
        state.executor = io.get_executor();
        state.blocking = pool.get_executor();
        state.shell.window = window;
        EXPECT_TRUE(commands::register_settings_commands(dispatcher));
        EXPECT_TRUE(commands::register_window_commands(dispatcher));
    }
    // The members are destroyed after this body has run, so joining here lets work still on the
    // pool end while the state and the dispatcher exist.
    ~CommandsFixture() override { pool.join(); }

    app::CommandReply call(const std::string& name, const json::Value& args = json::Value::object()) {
        return run_awaitable(io, dispatcher.invoke(state, name, args));
    }
    // The answer as a value; fails the test on an error.
    json::Value ok(const std::string& name, const json::Value& args = json::Value::object()) {
        auto r = call(name, args);
        EXPECT_TRUE(r) << name << ": " << r.error().message;
        if (!r) return json::Value();
        auto v = json::parse_value(*r);
        EXPECT_TRUE(v) << *r;
        return v ? *v : json::Value();
    }
    // An unexpected answer fails the test and gives back an empty text, so the caller's comparison
    // can still go on.
    std::string error(const std::string& name, const json::Value& args = json::Value::object()) {
        auto r = call(name, args);
        EXPECT_FALSE(r) << name << " answered " << (r ? *r : "");
        return r ? std::string() : r.error().message;
    }

    boost::asio::io_context io;
    boost::asio::thread_pool pool{2};
    std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
    std::shared_ptr<platform::BrowserWindow> window = std::make_shared<platform::BrowserWindow>();
    app::AppState state;
    app::Dispatcher dispatcher;
};

}  // namespace korvessa::testing
