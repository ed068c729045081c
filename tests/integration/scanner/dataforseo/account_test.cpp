// The account check and the pre-flight against the fake API.
#include "scanner/dataforseo/account.hpp"

#include "harness.hpp"

namespace korvessa::scanner::dataforseo::test {
namespace {

using testing::FakeReply;

struct AccountCase {
    const char* name;
    FakeReply reply;
    // Decides how a case is judged: with a value the check must succeed and the error text is not
    // looked at, without one it must fail with exactly that text.
    std::optional<double> balance;
    const char* error;
};

// Trailing spaces are legal JSON whitespace, so the reply grows without changing its meaning. The
// body must not be longer than the size asked for, since the subtraction is unsigned and would
// wrap round.
std::string padded_to(std::string body, std::size_t size) { return body + std::string(size - body.size(), ' '); }

// Builds valid JSON with as many small values as fit below the given size, so that the limit on
// values is hit and not the one on bytes. Within 1 MiB that is over 500,000 zeros or over 340,000
// empty arrays, against 25,000 allowed.
std::string flood_of(const std::string& unit, std::size_t under) {
    std::string body = R"({"status_code":20000,"tasks":[],"x":[)";
    while (body.size() + unit.size() + 2 < under) body += unit;
    // Turns the comma after the last unit into the closing bracket. Each unit must therefore end
    // in a comma, and at least one must have fitted.
    body.back() = ']';
    return body + "}";
}

TEST(AccountCheck, RepliesAndTheirTexts) {
    const std::size_t cap = kReplyBounds<UserDataTask>.body_bytes;
    // Exactly as long as the cap and still accepted. The case after it adds a single space and
    // must be refused, which pins the limit to the byte.
    const std::string at_cap = padded_to(testing::user_data_reply(7.0), cap);
    // The object and the 40 arrays inside it make 41 levels, more than the 32 allowed.
    const std::string deep = R"({"x":)" + std::string(40, '[') + std::string(40, ']') + "}";
    // Some replies differ in one detail to pin which check answers. The one without a status code
    // does hold a balance of 1, yet it must fail as error 0, so the code is checked before the
    // balance. A null result only means a missing balance, whereas a null task list counts as a
    // reply that can't be decoded.
    const AccountCase cases[] = {
        {"a reply at the cap", FakeReply::json(at_cap), 7.0, ""},
        {"over the cap", FakeReply::json(at_cap + " "), std::nullopt,
         "Failed to parse DataForSEO response: response body exceeds 1 MiB"},
        {"empty arrays", FakeReply::json(flood_of("[],", cap)), std::nullopt,
         "Failed to parse DataForSEO response: more than 25000 JSON values"},
        {"zeros", FakeReply::json(flood_of("0,", cap)), std::nullopt,
         "Failed to parse DataForSEO response: more than 25000 JSON values"},
        {"deep nesting", FakeReply::json(deep), std::nullopt,
         "Failed to parse DataForSEO response: nested more than 32 levels deep"},
        {"balance", FakeReply::json(testing::user_data_reply(12.5)), 12.5, ""},
        {"integer balance",
         FakeReply::json(R"({"status_code":20000,"tasks":[{"result":[{"money":{"balance":3}}]}]})"), 3.0, ""},
        {"empty task list", FakeReply::json(R"({"status_code":20000,"tasks":[]})"), std::nullopt,
         "DataForSEO response missing account balance"},
        {"result null", FakeReply::json(R"({"status_code":20000,"tasks":[{"result":null}]})"), std::nullopt,
         "DataForSEO response missing account balance"},
        {"empty result", FakeReply::json(R"({"status_code":20000,"tasks":[{"result":[]}]})"), std::nullopt,
         "DataForSEO response missing account balance"},
        {"no money", FakeReply::json(testing::user_data_reply(std::nullopt)), std::nullopt,
         "DataForSEO response missing account balance"},
        {"no status code", FakeReply::json(R"({"tasks":[{"result":[{"money":{"balance":1}}]}]})"),
         std::nullopt, "DataForSEO error 0: "},
        {"service error", FakeReply::json(testing::envelope_reply(40100, "Not authorized.")), std::nullopt,
         "DataForSEO error 40100: Not authorized."},
        {"HTTP 401", FakeReply::json("{}", 401), std::nullopt, "invalid DataForSEO credentials"},
        {"HTTP 403", FakeReply::json("{}", 403), std::nullopt, "invalid DataForSEO credentials"},
        {"HTTP 402", FakeReply::json("{}", 402), std::nullopt, "insufficient DataForSEO account balance"},
        {"HTTP 500", FakeReply::json("oops", 500), std::nullopt,
         "DataForSEO request failed (HTTP 500 Internal Server Error): oops"},
        {"broken json", FakeReply::json(R"({"status_code":20000,"tasks":[)"), std::nullopt,
         "Failed to parse DataForSEO response: error decoding response body"},
        {"tasks null", FakeReply::json(R"({"status_code":20000,"tasks":null})"), std::nullopt,
         "Failed to parse DataForSEO response: error decoding response body"},
        {"duplicate key", FakeReply::json(R"({"status_code":20000,"status_code":20000,"tasks":[]})"),
         std::nullopt, "Failed to parse DataForSEO response: error decoding response body"},
    };
    for (const auto& c : cases) {
        // A new harness for each case, so no reply or request is carried over from the one before.
        Harness h;
        h.server.on_user_data([&](std::size_t) { return c.reply; });
        auto creds = platform::load_dataforseo_credentials(h.credentials);
        // Two layers are checked: that the store could be read, and that it actually held
        // credentials.
        ASSERT_TRUE(creds && *creds);
        auto balance = check_dataforseo_account(h.env, **creds);
        if (c.balance) {
            ASSERT_TRUE(balance) << c.name << ": " << balance.error().message;
            EXPECT_EQ(*balance, *c.balance) << c.name;
        } else {
            ASSERT_FALSE(balance) << c.name;
            EXPECT_EQ(balance.error().message, c.error) << c.name;
        }
    }
}

TEST(AccountCheck, SendsOneAuthenticatedGetWithoutBody) {
    Harness h;
    auto creds = platform::load_dataforseo_credentials(h.credentials);
    ASSERT_TRUE(check_dataforseo_account(h.env, **creds));
    auto reqs = h.server.requests();
    // An exact count, so a retry or an extra request after a good reply would fail the test.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/v3/appendix/user_data");
    EXPECT_TRUE(reqs[0].authorized);
    EXPECT_EQ(reqs[0].body, "");
}

TEST(AccountCheck, WrongPasswordAndNoServer) {
    Harness h;
    // The credentials are handed over directly, past the store. The login is the right one, so
    // only the password can cause the refusal.
    auto wrong =
        check_dataforseo_account(h.env, DataForSeoCredentials{testing::FakeDataForSeoServer::kLogin, "nope"});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "invalid DataForSEO credentials");

    // Changes a copy, so the harness keeps its own address. Nothing normally listens on port 1 of
    // the loopback, so the connection fails without leaving the machine.
    Environment nowhere = h.env;
    nowhere.api.base_url = "http://127.0.0.1:1";
    auto down = check_dataforseo_account(nowhere, DataForSeoCredentials{"l", "SECRET"});
    ASSERT_FALSE(down);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix check. The rest of the text depends on the network error and is left open.
    EXPECT_EQ(down.error().message.rfind("Network error contacting DataForSEO: ", 0), 0u)
        << down.error().message;
    // The message may be shown or logged, so the password must not appear in it.
    EXPECT_EQ(down.error().message.find("SECRET"), std::string::npos);
}

// The pre-flight decides; the engine's rule turns it into run-on-API or a
// fallback to the local browser with the pre-flight's reason.
TEST(Preflight, OutcomesAndTheFallbackTheyLeadTo) {
    using engine::FallbackDecision;
    using engine::PreflightOutcome;
    struct Case {
        const char* name;
        // Changes the one thing the case is about in an otherwise working harness. An assertion in
        // it returns from the setup only, and the case then goes on.
        std::function<void(Harness&)> setup;
        PreflightOutcome::Kind kind;
        std::string reason;  // the fallback's, empty when the scan runs on the API
        // Tells apart where the pre-flight stopped: 0 when the credentials already decide the
        // outcome, 1 when the account was asked.
        std::size_t requests;
    };
    const Case cases[] = {
        {"passes", [](Harness&) {}, PreflightOutcome::Kind::passed, "", 1},
        {"no credentials",
         [](Harness& h) { ASSERT_TRUE(h.credentials.remove(platform::kDataForSeoPasswordKey)); },
         PreflightOutcome::Kind::no_credentials, "DataForSEO credentials not configured", 0},
        {"empty login", [](Harness& h) { ASSERT_TRUE(h.credentials.set(platform::kDataForSeoLoginKey, "")); },
         PreflightOutcome::Kind::no_credentials, "DataForSEO credentials not configured", 0},
        {"store unreadable",
         [](Harness& h) { h.credentials.fail_with("Credential store unavailable: no bus"); },
         PreflightOutcome::Kind::failed,
         "DataForSEO credentials unavailable: Credential store unavailable: no bus", 0},
        {"rejected",
         [](Harness& h) { h.server.on_user_data([](std::size_t) { return FakeReply::json("", 401); }); },
         PreflightOutcome::Kind::failed, "invalid DataForSEO credentials", 1},
        {"balance too low",
         [](Harness& h) {
             // The estimate for this scan is about $0.1200, so $0.0999 falls just short. Amounts
             // are printed with four decimals; with two, this balance would read as $0.10.
             h.server.on_user_data(
                 [](std::size_t) { return FakeReply::json(testing::user_data_reply(0.0999)); });
         },
         PreflightOutcome::Kind::failed,
         "insufficient DataForSEO account balance ($0.0999 remaining, scan needs ~$0.1200)", 1},
    };
    for (const auto& c : cases) {
        Harness h;
        // Has to run before the pre-flight, which reads the store and contacts the server as the
        // setup left them.
        c.setup(h);
        auto outcome = run_dataforseo_preflight(h.env, h.credentials, 50, "live");
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        auto decision = engine::dataforseo_fallback_reason(true, outcome);
        if (c.reason.empty()) {
            EXPECT_EQ(decision.kind, FallbackDecision::Kind::run_on_api) << c.name;
        } else {
            EXPECT_EQ(decision.kind, FallbackDecision::Kind::fall_back) << c.name;
            EXPECT_EQ(decision.reason, c.reason) << c.name;
        }
        EXPECT_EQ(h.server.count(""), c.requests) << c.name;
    }
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo::test
