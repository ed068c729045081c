// The market lookup against a loopback DataForSEO fake.
#include "reports/agent/market.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "db/usage.hpp"
#include "platform/credentials_memory.hpp"
#include "reports/agent/extras.hpp"
#include "support/fake_dataforseo_server.hpp"
#include "unit/db/db_fixtures.hpp"
#include "util/text.hpp"

namespace korvessa::reports {
namespace {

using korvessa::testing::FakeDataForSeoServer;
using korvessa::testing::FakeReply;
// Drives the keyword-volume lookup over HTTP against a local fake server and checks what is
// returned, what is stored with the report and what is booked as usage. The MarketLookup fixture
// prepares a project, a scan, a completed report, credentials and settings; a test then scripts
// the server's reply if it needs another than the default volume of 1000, calls run and compares
// the results. The other tests call the location and fetch functions directly, without a database,
// to cover tables of addresses, reply shapes and size limits.
constexpr const char* kVolumePath = "/v3/keywords_data/google_ads/search_volume/live";

class MarketLookup : public ::testing::Test {
   protected:
    // The rows are made in the order they refer to each other: project, scan, report. The report
    // is then taken through collection to completion.
    void SetUp() override {
        auto project = db::testing::make_project("p");
        project.address = "12 Main St, Springfield, IL 62704";
        ASSERT_TRUE(db::insert_project(*db, project));
        // The blanks around the keyword are deliberate: the stored record and the request must
        // both show it trimmed.
        ASSERT_TRUE(db::insert_scan(
            *db, db::testing::make_scan("s", "p", "  emergency plumber ", models::ScanStatus::completed,
                                        "2024-06-01T09:00:00Z", "2024-06-01T09:10:00Z")));
        report = db::create_report(*db, "p", "s", "ChIJ1", "Joe's", models::ReportKind::prospect, clock)
                     .value()
                     .id;
        ASSERT_TRUE(db::start_report_collection(*db, report, clock).value());
        ASSERT_TRUE(db::complete_report(*db, report, "{}", "{}", 2, clock).value());
        ASSERT_TRUE(platform::store_dataforseo_credentials(
            credentials, {FakeDataForSeoServer::kLogin, FakeDataForSeoServer::kPassword}));
        set_dataforseo(true, std::nullopt);
    }

    // Loads and saves the whole settings record so that the other settings keep their values. An
    // empty cap means no spending limit is set.
    void set_dataforseo(bool enabled, std::optional<double> cap) {
        auto s = db::load_settings(*db).value();
        s.dataforseo_enabled = enabled;
        s.dataforseo_monthly_cap_usd = cap;
        ASSERT_TRUE(db::save_settings(*db, s));
    }

    // The base URL sends all requests to the fake. Diagnostic lines arrive as views and are copied
    // into strings, so tests can read them after the lookup has returned.
    Result<MarketData> run() {
        MarketLookupContext ctx{*db,         *http,
                                credentials, server.base_url(),
                                clock,       [this](std::string_view line) { diag.emplace_back(line); }};
        return run_market_lookup(ctx, report);
    }

    std::int64_t usage_rows() { return db::testing::count(*db, "SELECT COUNT(*) FROM api_usage"); }
    std::optional<MarketData> stored_market() { return load_report_extras(*db, report).value()->market; }

    FakeDataForSeoServer server;
    std::unique_ptr<util::HttpClient> http = util::make_curl_http_client();
    platform::MemoryCredentialStore credentials;
    std::shared_ptr<db::Database> db = db::testing::fresh_db();
    // Fixed at 10:00 UTC on 1 June 2024, which is where the expected collected_at text comes from.
    util::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 6 / 1} + std::chrono::hours{10}};
    std::string report;
    std::vector<std::string> diag;
};

TEST_F(MarketLookup, SuccessIsStoredAndBooked) {
    auto market = run();
    ASSERT_TRUE(market) << market.error().message;
    // Compares the whole serialized text, so a change in key order or time format fails here too.
    EXPECT_EQ(
        market_data_json(*market),
        R"x({"keyword":"emergency plumber","monthly_searches":1000,"source":"DataForSEO (Springfield,Illinois,United States)",)x"
        R"x("collected_at":"2024-06-01T10:00:00+00:00","error":null})x");
    EXPECT_EQ(stored_market(), *market);

    const auto requests = server.requests_to(kVolumePath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].authorized);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(
        requests[0].body,
        R"([{"keywords":["emergency plumber"],"language_code":"en","location_name":"Springfield,Illinois,United States"}])");
    EXPECT_EQ(usage_rows(), 1);
    // One row for one keyword. The scan id is empty, although the report belongs to a scan.
    EXPECT_EQ(
        db::testing::text(*db,
                          "SELECT provider || '/' || mode || '/' || points || '/' || cost_usd || '/' || "
                          "COALESCE(scan_id, 'none') FROM api_usage"),
        "dataforseo/live/1/0.0001/none");
}

// The envelope reports success with 20000 while the task inside carries 40207, so the task's own
// status has to be read. The lookup still counts as a result: the error is kept inside the record,
// and the source stays without a location.
TEST_F(MarketLookup, ErrorInTheReplyIsStoredButNotBooked) {
    server.on_search_volume([](const std::string&, std::size_t) {
        return FakeReply::json(
            R"({"status_code":20000,"tasks":[{"status_code":40207,"status_message":"Access denied."}]})");
    });
    auto market = run();
    ASSERT_TRUE(market) << market.error().message;
    EXPECT_EQ(market->error, "DataForSEO error 40207: Access denied.");
    EXPECT_EQ(market->monthly_searches, std::nullopt);
    EXPECT_EQ(market->source, "DataForSEO");
    EXPECT_EQ(stored_market(), *market);
    EXPECT_EQ(usage_rows(), 0);
}

// Unlike an error inside a readable reply, a reply that cannot be parsed or an HTTP error status
// makes the whole lookup fail, and no record is kept.
TEST_F(MarketLookup, ExchangeFailuresStoreNothing) {
    struct Case {
        FakeReply reply;
        std::string error;
    };
    // A final newline in the expected text is a marker for an exact match. The other texts are
    // compared as prefixes, because details may follow them.
    const std::vector<Case> cases = {
        {FakeReply::json("", 200), "Failed to parse DataForSEO response: "},
        {FakeReply::json(R"({"tasks":null})", 200), "Failed to parse DataForSEO response: "},
        {FakeReply::json("{}", 403), "invalid DataForSEO credentials"},
        {FakeReply::json("{}", 402), "insufficient DataForSEO account balance"},
        {FakeReply::json(std::string(1000, 'x'), 500),
         "DataForSEO request failed (HTTP 500 Internal Server Error): " + std::string(200, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        server.on_search_volume([reply = c.reply](const std::string&, std::size_t) { return reply; });
        auto market = run();
        ASSERT_FALSE(market);
        const std::string expected = c.error.back() == '\n' ? c.error.substr(0, c.error.size() - 1) : c.error;
        if (c.error.back() == '\n')
            EXPECT_EQ(market.error().message, expected);  // the body cut to 200 characters
        else
            EXPECT_EQ(market.error().message.substr(0, expected.size()), expected);
    }
    // Checked once after the loop: nothing is cleared between the cases, so a record or booking
    // left by any of them would show here.
    EXPECT_EQ(stored_market(), std::nullopt);
    EXPECT_EQ(usage_rows(), 0);
}

TEST_F(MarketLookup, RejectedLocationFallsBackToTheCountryOnce) {
    server.on_search_volume([](const std::string& body, std::size_t) {
        // Turns away the request that names the city and answers the repeat, which carries only
        // the country.
        if (body.find("Springfield") != std::string::npos)
            return FakeReply::json(
                R"({"status_code":40501,"status_message":"Invalid Field: 'Location_name'."})");
        return FakeReply::json(korvessa::testing::volume_reply(52000));
    });
    auto market = run();
    ASSERT_TRUE(market) << market.error().message;
    EXPECT_EQ(market->monthly_searches, 52000);
    EXPECT_EQ(market->source, "DataForSEO (United States fallback)");
    const auto requests = server.requests_to(kVolumePath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find(R"("location_name":"United States")"), std::string::npos);
    // Two requests were sent, but only one lookup is booked.
    EXPECT_EQ(usage_rows(), 1);

    // The repeat's record stands even when it reports a failure too: fallback source, nothing booked.
    server.on_search_volume([](const std::string&, std::size_t) {
        return FakeReply::json(R"({"status_code":40501,"status_message":"Invalid Field: 'location_name'."})");
    });
    // Both requests of this run are rejected. The total goes from two to four, so the repeat is
    // not itself repeated, and the usage count stays at the one row of the first run.
    market = run();
    ASSERT_TRUE(market) << market.error().message;
    EXPECT_EQ(market->source, "DataForSEO (United States fallback)");
    EXPECT_EQ(market->error, "DataForSEO error 40501: Invalid Field: 'location_name'.");
    EXPECT_EQ(stored_market(), *market);
    EXPECT_EQ(server.count(kVolumePath), 4u);
    EXPECT_EQ(usage_rows(), 1);
}

TEST_F(MarketLookup, FailedCostBookingIsReportedAndTheRecordStillStored) {
    // The trigger aborts every insert into the usage table, so booking fails while the rest of the
    // database keeps working.
    db::testing::exec(*db,
                      "CREATE TRIGGER no_usage BEFORE INSERT ON api_usage "
                      "BEGIN SELECT RAISE(ABORT, 'usage table is read-only'); END");
    auto market = run();
    ASSERT_TRUE(market) << market.error().message;
    EXPECT_EQ(market->monthly_searches, 1000);
    EXPECT_EQ(stored_market(), *market);
    ASSERT_EQ(diag.size(), 1u);
    // Finding the prefix at position 0 is a starts-with test; the database's own message follows
    // it and is checked below.
    EXPECT_EQ(
        diag[0].rfind("[DataForSEO] Failed to record market-lookup cost for report " + report + ": ", 0), 0u);
    EXPECT_NE(diag[0].find("usage table is read-only"), std::string::npos);
}

TEST_F(MarketLookup, LongSourceIsCutToSixtyCharacters) {
    db::testing::exec(*db,
                      "UPDATE projects SET address = '1 Main St, "
                      "Llanfairpwllgwyngyllgogerychwyrndrobwllllantysiliogogogoch, "
                      "TX 75001' WHERE id = 'p'");
    auto market = run();
    ASSERT_TRUE(market) << market.error().message;
    // The opening "DataForSEO (" has 12 characters and the town name 58, so the text passes 60
    // before the state is reached. The limit counts code points, not bytes.
    EXPECT_EQ(util::count_code_points(market->source), 60u);
    EXPECT_EQ(market->source.rfind("DataForSEO (Llanfair", 0), 0u);
}

TEST_F(MarketLookup, NoFallbackForOtherCodesOrTheCountryItself) {
    // The message speaks of a location, but the code is 40600 rather than 40501, so no second
    // request may follow.
    server.on_search_volume([](const std::string&, std::size_t) {
        return FakeReply::json(R"({"status_code":40600,"status_message":"Bad location."})");
    });
    auto market = run();
    ASSERT_TRUE(market);
    EXPECT_EQ(market->source, "DataForSEO");
    EXPECT_EQ(server.count(kVolumePath), 1u);
}

TEST_F(MarketLookup, RefusalsBeforeAnythingIsSent) {
    set_dataforseo(true, 20.0);
    // The spend equals the cap exactly, which shows that reaching the cap is already enough for a
    // refusal.
    ASSERT_TRUE(db::insert_api_usage(*db, "dataforseo", "live", std::nullopt, 1, 20.0));
    auto market = run();
    ASSERT_FALSE(market);
    EXPECT_EQ(
        market.error().message,
        "Refused: this month's DataForSEO spend ($20.00) has reached the $20.00 cap set in Korvessa. Ask the "
        "user to raise the cap in Settings or wait for next month.");

    // The spend is still at the cap, so this message also shows that a missing connection is
    // reported ahead of the cap.
    set_dataforseo(false, 20.0);
    market = run();
    EXPECT_EQ(market.error().message,
              "Search volume uses your DataForSEO credits \u2014 connect DataForSEO in Settings first");
    EXPECT_EQ(server.count(kVolumePath), 0u);

    // DataForSEO is still switched off here, so the report's kind takes precedence over the
    // connection check.
    db::testing::exec(*db, "UPDATE reports SET kind = 'client' WHERE id = '" + report + "'");
    market = run();
    EXPECT_EQ(market.error().message.rfind("This is a client audit: it is data-only", 0), 0u);
}

TEST(MarketLocation, Table) {
    // The last comma-separated part must be a US state code, with the ZIP after it or left out,
    // and the part before it is the city. Case, extra blanks and a missing blank as in "DC20001"
    // do not matter. A trailing country, a spelled-out state, a foreign province, an empty city or
    // a ZIP before the state all give the country alone.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"12 Main St, Springfield, IL 62704", "Springfield,Illinois,United States"},
        {"500 Congress Ave, Austin, tx", "Austin,Texas,United States"},
        {"1 Plaza, San Juan, PR 00901", "San Juan,Puerto Rico,United States"},
        {"900 K St NW,  Washington ,DC20001", "Washington,District of Columbia,United States"},
        {"12 Main St, Springfield, IL 62704, USA", "United States"},
        {"12 Main St, Springfield, Illinois", "United States"},
        {"200 Bay St, Toronto, ON M5J", "United States"},
        {"Springfield IL 62704", "United States"},
        {", , IL", "United States"},
        {"12 Main St, Springfield, 62704 IL", "United States"},
        {std::nullopt, "United States"},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(market_location_name(address), expected) << *address;
    // 0.125 is exact in binary, so rounding to two decimals meets a tie and goes to the even
    // digit: $0.12, not $0.13.
    EXPECT_EQ(spend_cap_refusal(0.125, 20).substr(0, 52),
              "Refused: this month's DataForSEO spend ($0.12) has r");
}

}  // namespace
}  // namespace korvessa::reports

namespace korvessa::reports {
namespace {

// Every reply here is readable JSON, so the fetch succeeds each time and a problem is told in the
// record's error. The API status is empty when the reply held a result, even one with a null
// volume.
TEST(KeywordVolume, RepliesBecomeRecords) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::int64_t> volume;
        std::optional<std::string> error;
        std::optional<ApiStatus> status;
    };
    // A missing code, task or result gives status 0. In the long message the escape character
    // vanishes and the line break becomes one space. Both texts are then cut to 300 characters:
    // the status keeps "[2J " and 296 letters, while the error spends 28 on its prefix and "[2J ",
    // leaving 272.
    const std::vector<Case> cases = {
        {"volume", korvessa::testing::volume_reply(-3), -3, std::nullopt, std::nullopt},
        {"null volume", korvessa::testing::volume_reply(std::nullopt), std::nullopt, std::nullopt,
         std::nullopt},
        {"envelope failure", R"({"status_code":40501,"status_message":"Invalid location."})", std::nullopt,
         "DataForSEO error 40501: Invalid location.", ApiStatus{40501, "Invalid location."}},
        {"no status code", R"({"status_message":"odd"})", std::nullopt, "DataForSEO error 0: odd",
         ApiStatus{0, "odd"}},
        {"no tasks", R"({"status_code":20000})", std::nullopt, "DataForSEO returned no task in response",
         ApiStatus{0, ""}},
        {"null result", R"({"status_code":20000,"tasks":[{"status_code":20000,"result":null}]})",
         std::nullopt, "DataForSEO returned no result for the keyword", ApiStatus{0, ""}},
        {"empty result", R"({"status_code":20000,"tasks":[{"status_code":20000,"result":[]}]})", std::nullopt,
         "DataForSEO returned no result for the keyword", ApiStatus{0, ""}},
        {"long message cut, its controls dropped",
         R"({"status_code":50000,"status_message":"\u001b[2J\r\n)" + std::string(400, 'm') + "\"}",
         std::nullopt, "DataForSEO error 50000: [2J " + std::string(300 - 28, 'm'),
         ApiStatus{50000, "[2J " + std::string(296, 'm')}},
    };
    FakeDataForSeoServer server;
    auto http = util::make_curl_http_client();
    const platform::DataForSeoCredentials creds{FakeDataForSeoServer::kLogin,
                                                FakeDataForSeoServer::kPassword};
    const std::string keyword = std::string(240, 'k') + "éééééééééé";  // 250 characters
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on_search_volume(
            [body = c.body](const std::string&, std::size_t) { return FakeReply::json(body); });
        auto out = fetch_keyword_volume(*http, server.base_url() + kVolumePath, creds, keyword,
                                        "United States", "2024-06-01T10:00:00+00:00");
        ASSERT_TRUE(out) << out.error().message;
        // The record keeps the first 200 characters of the keyword, which drops 40 of the plain
        // letters and all the accented ones.
        EXPECT_EQ(out->market.keyword, std::string(200, 'k'));
        EXPECT_EQ(out->market.monthly_searches, c.volume);
        EXPECT_EQ(out->market.error, c.error);
        EXPECT_EQ(out->api_status, c.status);
        // The location is passed in, yet the source does not name it at this level, not even for a
        // real volume.
        EXPECT_EQ(out->market.source, "DataForSEO");
    }
    // The request still carries all 250 characters; the cut applies to the record alone.
    EXPECT_NE(server.requests_to(kVolumePath).back().body.find(keyword), std::string::npos);

    // Nothing is expected to listen on port 1 of loopback, so the connection fails before there is
    // any HTTP reply.
    auto refused = fetch_keyword_volume(*http, "http://127.0.0.1:1" + std::string(kVolumePath), creds, "k",
                                        "United States", "t");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.rfind("Network error contacting DataForSEO: ", 0), 0u);
}

// Answers that would swell into a tree many times their size are refused
// with the bound they pass; a real answer padded to the cap is read.
TEST(KeywordVolume, AnswersPastTheirBoundsAreRefusedByName) {
    const std::size_t cap = kVolumeAnswerMaxBytes;
    // Repeats the unit while it fits, leaving room for the closing characters, so the body is
    // valid JSON just under the byte cap. Filled with "0," it holds roughly half a million values,
    // far past the bound of 10000, and the size check cannot be what refuses it.
    auto flood = [&](const std::string& unit) {
        std::string body = R"({"status_code":20000,"x":[)";
        while (body.size() + unit.size() + 2 < cap) body += unit;
        // The last unit ends in a comma, which is overwritten to close the array.
        body.back() = ']';
        return body + "}";
    };
    const std::string real = korvessa::testing::volume_reply(880);
    // JSON allows trailing blanks, so the padding changes the size but not the content.
    const std::string at_cap = real + std::string(cap - real.size(), ' ');
    const std::string values = "Failed to parse DataForSEO response: more than 10000 JSON values";
    // Each body breaks one bound and stays within those checked before it. The nested one is tiny
    // but 64 arrays deep, and the last one is a good answer a single byte too long.
    const std::pair<std::string, std::string> cases[] = {
        {flood("[],"), values},
        {flood("0,"), values},
        {R"({"x":)" + std::string(64, '[') + std::string(64, ']') + "}",
         "Failed to parse DataForSEO response: nested more than 32 levels deep"},
        {at_cap + " ", "Failed to parse DataForSEO response: response body exceeds 1 MiB"},
    };
    FakeDataForSeoServer server;
    auto http = util::make_curl_http_client();
    const platform::DataForSeoCredentials creds{FakeDataForSeoServer::kLogin,
                                                FakeDataForSeoServer::kPassword};
    auto lookup = [&](const std::string& body) {
        // The body is captured by value because the handler stays with the server after this call
        // returns.
        server.on_search_volume([body](const std::string&, std::size_t) { return FakeReply::json(body); });
        return fetch_keyword_volume(*http, server.base_url() + kVolumePath, creds, "k", "United States", "t");
    };
    for (const auto& [body, text] : cases) {
        auto out = lookup(body);
        ASSERT_FALSE(out) << body.substr(0, 60);
        EXPECT_EQ(out.error().message, text);
    }
    // Exactly at the cap is still accepted, so together with the last case above this fixes the
    // limit to the byte.
    auto fine = lookup(at_cap);
    ASSERT_TRUE(fine) << fine.error().message;
    EXPECT_EQ(fine->market.monthly_searches, 880);
}

}  // namespace
}  // namespace korvessa::reports
