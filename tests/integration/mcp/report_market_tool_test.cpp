// report_run_market through an MCP session against the loopback DataForSEO fake.
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <string>

#include "db/settings.hpp"
#include "db/usage.hpp"
#include "platform/credentials_memory.hpp"
#include "reports/agent/extras.hpp"
#include "scanner/dataforseo/api_config.hpp"
#include "support/fake_dataforseo_server.hpp"
#include "unit/mcp/report_write_fixture.hpp"

namespace korvessa::mcp::testing {
namespace {

using korvessa::testing::FakeDataForSeoServer;
using korvessa::testing::FakeReply;
// Runs report_run_market through a session whose HTTP client talks to a loopback server that
// counts requests. The fixture points the base URL variable at that server, stores a login and
// switches the provider on, so it must be built before a tool call. A test makes a report row,
// calls the tool, then compares the answer with the stored extras, the usage rows and the request
// count. Refusals have to leave that count at zero.
constexpr const char* kVolumePath = "/v3/keywords_data/google_ads/search_volume/live";

class ReportMarketTool : public ReportToolTest {
   protected:
    // The members declared further down are initialised before this body runs, so the server
    // already has its URL and the credential store exists. The checks are EXPECT because ASSERT
    // returns from the function, which a constructor does not allow.
    ReportMarketTool() {
        ::setenv(std::string(scanner::dataforseo::kBaseUrlEnv).c_str(), server.base_url().c_str(), 1);
        state.http_client = util::make_curl_http_client();
        state.credentials = credentials;
        EXPECT_TRUE(platform::store_dataforseo_credentials(
            *credentials, {FakeDataForSeoServer::kLogin, FakeDataForSeoServer::kPassword}));
        set_dataforseo(true, std::nullopt);
    }
    // The server is a member, so it is still running during this body and is destroyed after it.
    // The variable belongs to the whole process and would otherwise reach tests that run later.
    ~ReportMarketTool() override {
        // Close the client's kept-alive connection first, or the fake waits out its keep-alive.
        state.http_client.reset();
        ::unsetenv(std::string(scanner::dataforseo::kBaseUrlEnv).c_str());
    }

    // Loads the whole settings record and saves it back, so the settings not named here keep their
    // values. A failed ASSERT leaves only this helper; the calling test goes on.
    void set_dataforseo(bool enabled, std::optional<double> cap) {
        auto s = db::load_settings(*state.db).value();
        s.dataforseo_enabled = enabled;
        s.dataforseo_monthly_cap_usd = cap;
        ASSERT_TRUE(db::save_settings(*state.db, s));
    }
    // The id is pasted in without escaping, so it must hold no quotes or backslashes.
    std::string id_args(const std::string& id) { return R"({"id":")" + id + "\"}"; }
    std::int64_t usage_rows() { return db::testing::count(*state.db, "SELECT COUNT(*) FROM api_usage"); }

    FakeDataForSeoServer server;
    std::shared_ptr<platform::MemoryCredentialStore> credentials =
        std::make_shared<platform::MemoryCredentialStore>();
};

TEST_F(ReportMarketTool, LooksUpStoresAndAnswersTheRecordInItsOwnKeyOrder) {
    const auto id = make_report();
    // Seeds another field of the same extras, to show that storing the market record keeps what
    // was there.
    set_extra_json(id, R"({"goal":"kept"})");
    const std::string text = ok_text("report_run_market", id_args(id));
    const auto answer = json::Value::parse(text);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test on
    // the raw text, where key order counts. The prefix stops before the collection time, which
    // differs on each run.
    EXPECT_EQ(text.rfind(R"x({"keyword":"emergency plumber","monthly_searches":1000,)x"
                         R"x("source":"DataForSEO (Springfield,Illinois,United States)","collected_at":")x",
                         0),
              0u)
        << text;
    EXPECT_TRUE(answer["error"].is_null());
    const auto stored = reports::load_report_extras(*state.db, id).value();
    ASSERT_TRUE(stored && stored->market);
    // Serialising the stored record again must give the same bytes the tool answered.
    EXPECT_EQ(reports::market_data_json(*stored->market), text);
    EXPECT_EQ(stored->goal, "kept");
    EXPECT_EQ(usage_rows(), 1);
    EXPECT_EQ(server.count(kVolumePath), 1u);
}

TEST_F(ReportMarketTool, TheLookupRunsOnTheBlockingPoolWhenThereIsOne) {
    boost::asio::thread_pool pool(1);
    state.blocking = pool.get_executor();
    const auto id = make_report();
    EXPECT_EQ(ok("report_run_market", id_args(id))["monthly_searches"], 1000);
    EXPECT_EQ(server.count(kVolumePath), 1u);
    // The session state belongs to the fixture and outlives this local pool, so the executor is
    // taken out before the pool goes away.
    state.blocking = {};
    pool.join();
}

TEST_F(ReportMarketTool, ProviderErrorIsStoredWhileExchangeFailuresStoreNothing) {
    const auto id = make_report();
    // Calls count from 1. The first fails at HTTP level with 402; later ones succeed at HTTP level
    // but carry an error inside the task.
    server.on_search_volume([](const std::string&, std::size_t call) {
        if (call == 1) return FakeReply::json("{}", 402);
        return FakeReply::json(
            R"({"status_code":20000,"tasks":[{"status_code":40207,"status_message":"Access denied."}]})");
    });
    EXPECT_EQ(failure("report_run_market", id_args(id)), "insufficient DataForSEO account balance");
    EXPECT_EQ(extra_json(id), "NULL");  // nothing stored

    const auto answer = ok("report_run_market", id_args(id));
    EXPECT_EQ(answer["error"], "DataForSEO error 40207: Access denied.");
    EXPECT_TRUE(answer["monthly_searches"].is_null());
    // Neither the failed exchange nor the stored provider error counts as usage.
    EXPECT_EQ(usage_rows(), 0);
    EXPECT_NE(extra_json(id).find("Access denied."), std::string::npos);
}

TEST_F(ReportMarketTool, RefusalsComeBeforeAnyRequest) {
    const auto audit = make_report(Stage::complete, models::ReportKind::client);
    EXPECT_EQ(failure("report_run_market", id_args(audit)), kClientAuditRefusal);
    EXPECT_EQ(failure("report_run_market", id_args(make_report(Stage::queued))),
              "report still collecting \u2014 wait for collection to finish before collecting search volume "
              "(status: queued)");
    EXPECT_EQ(failure("report_run_market", id_args("nope")), "Report nope not found");

    const auto id = make_report();
    // Spend of 5.0 against a cap of 5.0 is already refused: reaching the cap is enough, without
    // going over it.
    ASSERT_TRUE(db::insert_api_usage(*state.db, "dataforseo", "live", std::nullopt, 1, 5.0));
    set_dataforseo(true, 5.0);
    EXPECT_EQ(
        failure("report_run_market", id_args(id)),
        "Refused: this month's DataForSEO spend ($5.00) has reached the $5.00 cap set in Korvessa. Ask the "
        "user to raise the cap in Settings or wait for next month.");
    // The spend still stands at the cap, yet the answer now asks to connect, so the enabled switch
    // is checked before the cap.
    set_dataforseo(false, 5.0);
    EXPECT_EQ(failure("report_run_market", id_args(id)),
              "Search volume uses your DataForSEO credits \u2014 connect DataForSEO in Settings first");
    EXPECT_EQ(server.count(kVolumePath), 0u);
}

}  // namespace
}  // namespace korvessa::mcp::testing
