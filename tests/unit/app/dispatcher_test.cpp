/*
 * Checks how a command name and JSON arguments become a call to a typed function, and how its
 * result becomes JSON text or an error. A small test area registers commands that each show one
 * behaviour, such as optional arguments, a failure or an exception. The fixture adds that area to
 * a new dispatcher for each test, and its call helper parses the arguments, invokes the command
 * and runs the coroutine to its end. The last test works on registration alone.
 */
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/secrets.hpp"
#include "models/enums.hpp"
#include "support/run_awaitable.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvessa::app {
namespace {

namespace asio = boost::asio;

// The names given to keys are matched to the function's parameters by position, after the
// application state. "add" therefore takes its first number from "a" and its second from "b".
CommandArea test_area() {
    CommandArea area("test");
    area.async("add", keys("a", "b"),
               [](AppState&, std::int32_t a, std::int32_t b) -> asio::awaitable<Result<std::int64_t>> {
                   // The first number is widened before the sum, so 2147483647 + 1 gives
                   // 2147483648 and does not overflow 32 bits.
                   co_return std::int64_t{a} + b;
               })
        .async("shape", keys("gridShape"),
               [](AppState&, models::GridShape s) -> asio::awaitable<Result<std::string>> {
                   co_return Result<std::string>(boost::system::in_place_value, models::to_string(s));
               })
        .async("limit", keys("limit"),
               [](AppState&, std::optional<std::int64_t> limit) -> asio::awaitable<Result<std::int64_t>> {
                   // Answering -1 for an empty value makes a missing or null limit visible in the
                   // reply.
                   co_return limit.value_or(-1);
               })
        .async("nothing", [](AppState&) -> asio::awaitable<Result<void>> { co_return Result<void>{}; })
        .async("fails", [](AppState&) -> asio::awaitable<Result<void>> { co_return Error("Scan queue is full"); })
        .async("leaks",
               [](AppState&) -> asio::awaitable<Result<void>> {
                   co_return Error("login rejected for password hunter2-secret");
               })
        .async("throws",
               [](AppState&) -> asio::awaitable<Result<void>> {
                   throw std::runtime_error("boom");
                   // Never reached, but the keyword is what makes this lambda a coroutine. Without
                   // it the exception would leave the plain call, before there was anything to
                   // await.
                   co_return Result<void>{};
               })
        .sync("sync_list", [](AppState&) -> Result<std::vector<std::string>> {
            return std::vector<std::string>{"a", "b"};
        });
    return area;
}

class DispatcherTest : public ::testing::Test {
protected:
    // Runs before each test. If the area is refused, the assertion is fatal and the test body is
    // skipped.
    void SetUp() override { ASSERT_TRUE(dispatcher.add_area(test_area())); }

    // Text that is not valid JSON fails the test but does not stop it; the command is then called
    // with a null value.
    CommandReply call(const std::string& name, const std::string& args_json) {
        auto args = json::parse_value(args_json);
        EXPECT_TRUE(args) << args_json;
        return testing::run_awaitable(io, dispatcher.invoke(state, name, args ? *args : json::Value()));
    }

    asio::io_context io;
    AppState state;
    Dispatcher dispatcher;
};

struct ArgCase {
    std::string command;
    std::string args;
    std::string error;
};

// Arguments are taken in the order they were declared. For {"b":"x"} the missing "a" is reported
// and the wrong type of "b" is not. 3000000000 is a whole number but above the 32-bit limit of
// 2147483647, so it is called an invalid value and not an invalid type.
TEST_F(DispatcherTest, ArgumentErrorsNameTheKeyAndTheCommand) {
    const ArgCase cases[] = {
        {"add", R"({"a":1})", "command add missing required key b"},
        {"add", R"({})", "command add missing required key a"},
        {"add", R"({"b":"x"})", "command add missing required key a"},
        {"add", R"({"a":"1","b":2})", "invalid args `a` for command `add`: invalid type: string \"1\", expected i32"},
        {"add", R"({"a":1,"b":1.5})",
         "invalid args `b` for command `add`: invalid type: floating point `1.5`, expected i32"},
        {"add", R"({"a":3000000000,"b":1})",
         "invalid args `a` for command `add`: invalid value: integer `3000000000`, expected i32"},
        {"add", R"({"a":null,"b":1})", "invalid args `a` for command `add`: invalid type: null, expected i32"},
        // Snake-case keys are not the argument's name.
        {"add", R"({"a":1,"B":2})", "command add missing required key b"},
        {"shape", R"({"gridShape":"hex"})",
         "invalid args `gridShape` for command `shape`: unknown variant `hex`, expected one of `square`, `hexagon`, "
         "`circle`"},
        {"shape", R"({"grid_shape":"square"})", "command shape missing required key gridShape"},
        {"limit", R"({"limit":"10"})",
         "invalid args `limit` for command `limit`: invalid type: string \"10\", expected i64"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        // The reply is read for the message only when the assertion has failed, which is when
        // there is a value to read.
        ASSERT_FALSE(r) << c.command << " " << c.args << " answered " << *r;
        EXPECT_EQ(r.error().message, c.error) << c.command << " " << c.args;
    }
}

// Keys the command does not know are ignored, as "extra" shows. A null in place of the argument
// object works for a command without arguments, and a command that returns nothing answers with
// the JSON text null.
TEST_F(DispatcherTest, AnswersAreJsonTextAndErrorsTheirTextUnchanged) {
    const std::pair<std::pair<std::string, std::string>, std::string> ok_cases[] = {
        {{"add", R"({"a":2,"b":40,"extra":true})"}, "42"},
        {{"shape", R"({"gridShape":"hexagon"})"}, "\"hexagon\""},
        {{"limit", R"({})"}, "-1"},
        {{"limit", R"({"limit":null})"}, "-1"},
        {{"limit", R"({"limit":7})"}, "7"},
        {{"nothing", R"({})"}, "null"},
        {{"nothing", "null"}, "null"},
        {{"sync_list", R"({})"}, R"(["a","b"])"},
    };
    for (const auto& [call_args, expected] : ok_cases) {
        auto r = call(call_args.first, call_args.second);
        ASSERT_TRUE(r) << call_args.first << ": " << r.error().message;
        EXPECT_EQ(*r, expected) << call_args.first << " " << call_args.second;
    }

    auto failed = call("fails", "{}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Scan queue is full");
}

// An exception from a command must not reach the caller. It becomes an ordinary error that names
// the command and carries the exception's text.
TEST_F(DispatcherTest, UnknownCommandsBadArgumentsAndThrowingBodiesBecomeErrors) {
    auto unknown = call("nope", "{}");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "command nope not found");

    auto not_object = call("add", "[1,2]");
    ASSERT_FALSE(not_object);
    EXPECT_EQ(not_object.error().message, "invalid args for command `add`: expected an object of named arguments");

    auto thrown = call("throws", "{}");
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message, "command throws failed: boom");
}

TEST_F(DispatcherTest, RegisteredSecretsNeverLeaveInAnErrorText) {
    register_secret("hunter2-secret");
    auto r = call("leaks", "{}");
    // Forgotten before the first assertion, because a fatal failure would leave the test early and
    // keep the secret registered for the tests that follow.
    forget_secret("hunter2-secret");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "login rejected for password [redacted]");
}

// An area is added whole or not at all. "fresh" is free and listed before the taken "add", so
// adding names one by one until the first clash would leave it behind.
TEST(DispatcherRegistration, RefusesATakenNameAndAddsNothingOfThatArea) {
    Dispatcher d;
    ASSERT_TRUE(d.add_area(test_area()));

    CommandArea other("other");
    other.async("fresh", [](AppState&) -> asio::awaitable<Result<void>> { co_return Result<void>{}; })
        .async("add", [](AppState&) -> asio::awaitable<Result<void>> { co_return Result<void>{}; });
    auto r = d.add_area(other);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "command `add` of area `other` is already registered by area `test`");
    EXPECT_FALSE(d.has("fresh"));

    // The same rule inside one area: the second "same" clashes with the first, the message names
    // "twice" on both sides, and not even the first one stays registered.
    CommandArea twice("twice");
    twice.async("same", [](AppState&) -> asio::awaitable<Result<void>> { co_return Result<void>{}; })
        .async("same", [](AppState&) -> asio::awaitable<Result<void>> { co_return Result<void>{}; });
    auto t = d.add_area(twice);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, "command `same` of area `twice` is already registered by area `twice`");
    EXPECT_FALSE(d.has("same"));
}

}  // namespace
}  // namespace korvessa::app
