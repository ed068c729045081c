// export_scan_image against a fake front end: a listener on the event bus
// that answers "report-asset-request" through resolve_report_asset, the way
// the web front end does.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <regex>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "commands/mcp.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "mcp/tools/tools_heatmap.hpp"
#include "support/run_awaitable.hpp"
#include "unit/db/db_fixtures.hpp"
#include "util/uuid.hpp"

namespace korvessa::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Value = json::Value;
using db::testing::make_project;
using db::testing::make_result;
using db::testing::make_scan;

// Tests send this both bare and behind a "data:image/png;base64," prefix; the command takes either
// form.
constexpr const char* kPng1x1 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Binary mode keeps the bytes unchanged for the signature check. A file that cannot be opened
// reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One io_context runs both sides: the export publishes its request, the subscriber records it and
// spawns the configured answers, and the export's wait ends with an accepted answer or a timeout.
// Tests steer a run through answers and options, then inspect requests, replies and the folder.
class HeatmapExportTest : public ::testing::Test {
   protected:
    HeatmapExportTest() {
        state.db = db::testing::fresh_db();
        auto project = make_project("p1");
        // The colon is there for the file name, where it has to become a dash.
        project.business_name = "Acme: Plumbing";
        EXPECT_TRUE(db::insert_project(*state.db, project));
        EXPECT_TRUE(db::insert_scan(*state.db, make_scan("s1", "p1", "plumber", models::ScanStatus::running,
                                                         "2024-01-01T00:00:00+00:00", std::nullopt)));
        // Point 0 lists businesses 0-2, point 1 businesses 0-1.
        EXPECT_TRUE(db::insert_scan_result(*state.db, make_result("r0", "s1", 2, 3)));
        // The project's own rank is missing at this point, yet two businesses are still listed, so
        // a competitor can have a rank where the project has none.
        EXPECT_TRUE(db::insert_scan_result(*state.db, make_result("r1", "s1", std::nullopt, 2)));
        EXPECT_TRUE(commands::register_asset_commands(dispatcher));

        // This is a ceiling and not a delay, since an answered export returns at once. Tests that
        // expect a timeout shorten it.
        options.answer_wait = 10s;
        // The temporary folder is the sole place exports may go, which is what makes /etc/map.png
        // a refused path later on.
        options.export_roots = [this] { return util::ExportRoots{{{dir.path(), false}}, {}}; };
        options.downloads = [this] { return std::optional<fs::path>(dir.path()); };
        // The fake front end: answers every request on the io_context, as the
        // page's own event loop would.
        front_end = state.events->subscribe([this](const std::string& name, const std::string& payload) {
            // The bus carries events under other names too, and answering those would distort the
            // counts in requests.
            if (name != "report-asset-request") return;
            requests.push_back(Value::parse(payload));
            for (Value answer : answers) {
                // The answer is a copy, so the id filled in here does not stick to the configured
                // one and each request gets its own. An id already present is kept, which lets a
                // test answer for another request. The event spells the field request_id, the
                // command requestId.
                if (!answer.contains("requestId")) answer["requestId"] = requests.back()["request_id"];
                // The reply of each answer is kept because the export does not report a refused
                // answer; it just goes on waiting.
                boost::asio::co_spawn(
                    io, dispatcher.invoke(state, "resolve_report_asset", answer),
                    [this](std::exception_ptr, app::CommandReply r) { replies.push_back(r); });
            }
        });
    }

    // Drives the io_context until the export is done, which also gives the spawned answers their
    // chance to run.
    ToolOutcome run(ExportScanImageParam p) {
        return korvessa::testing::run_awaitable(io, export_scan_image(state, p, options));
    }
    // An export ends in one of three ways: a result, a result flagged as an error, or an RpcError.
    // This helper accepts the first and records a failure for the others, returning JSON null.
    Value ok(ExportScanImageParam p) {
        auto outcome = run(std::move(p));
        auto* r = std::get_if<ToolResult>(&outcome);
        if (!r || r->is_error) {
            ADD_FAILURE() << (r ? r->text : std::get<RpcError>(outcome).message);
            return nullptr;
        }
        return Value::parse(r->text);
    }
    // Expects the RpcError form with the internal error code, used for failures such as a missing
    // scan, a bad output path or a timeout.
    std::string internal_error(ExportScanImageParam p) {
        auto outcome = run(std::move(p));
        if (auto* e = std::get_if<RpcError>(&outcome)) {
            EXPECT_EQ(e->code, kInternalError);
            return e->message;
        }
        ADD_FAILURE() << std::get<ToolResult>(outcome).text;
        return {};
    }
    // Expects a result flagged as an error, the form used when an argument can be corrected from
    // the message.
    std::string refusal(ExportScanImageParam p) {
        auto outcome = run(std::move(p));
        auto* r = std::get_if<ToolResult>(&outcome);
        EXPECT_TRUE(r && r->is_error);
        return r ? r->text : std::string();
    }

    boost::asio::io_context io;
    app::AppState state;
    app::Dispatcher dispatcher;
    db::testing::TempDir dir;
    HeatmapExportOptions options;
    std::vector<Value> answers = {Value{{"pngBase64", std::string("data:image/png;base64,") + kPng1x1},
                                        {"tiles", "ok"},
                                        {"theme", "dark"},
                                        {"zoom", "close"}}};
    std::vector<Value> requests;
    std::vector<app::CommandReply> replies;
    // Kept so that a test can unsubscribe and leave the bus without a listener.
    app::EventBus::SubscriptionId front_end = 0;
};

TEST_F(HeatmapExportTest, TheFrontEndsImageIsWrittenToDownloads) {
    auto result = ok({"s1", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_EQ(requests.size(), 1u);
    const std::string id = requests[0]["request_id"];
    EXPECT_TRUE(util::is_uuid_text(id));
    // The payload was parsed into a Value, so this dump has its keys in alphabetical order. The
    // order in which the event is really written is checked in the next test.
    EXPECT_EQ(
        json::dump(requests[0]),
        R"({"business_name":"Acme: Plumbing","place_id":null,"point_ranks":[],"report_id":null,"request_id":")" +
            id + R"(","scan_id":"s1","zoom_offset":0})");

    const fs::path written = result["path"].get<std::string>();
    // The returned path has its links resolved, so the temporary folder must be resolved too
    // before comparing.
    EXPECT_EQ(written.parent_path(), fs::canonical(dir.path()));
    // The date and time vary from run to run, so only their digit counts are matched: eight, a
    // dash, then six.
    EXPECT_TRUE(std::regex_match(written.filename().string(),
                                 std::regex(R"(Acme- Plumbing-plumber-\d{8}-\d{6}\.png)")))
        << written;
    EXPECT_TRUE(read_file(written).starts_with("\x89PNG\r\n\x1a\n"));
    // The path contains the time, so it is taken out before the exact comparison of the remaining
    // members.
    result.erase("path");
    EXPECT_EQ(json::dump(result), R"({"exported":true,"theme":"dark","tiles":"ok","zoom":"close"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(*replies[0], "null");
    // The pending entry must be gone after the export, or entries would pile up with each call.
    EXPECT_EQ(state.pending_asset_requests->size(), 0u);
}

TEST_F(HeatmapExportTest, TheEventPayloadIsWrittenInFieldOrder) {
    ReportAssetRequest r;
    r.request_id = "id";
    r.scan_id = "s";
    r.place_id = "ChIJ1";
    r.point_ranks = {{0, 2}, {4, 11}};
    r.business_name = "B";
    r.zoom_offset = -1;
    // The raw text is compared without parsing, since a parsed Value would lose the field order.
    // The ranks need not cover each point: 1 to 3 are simply left out.
    EXPECT_EQ(
        report_asset_request_json(r),
        R"({"request_id":"id","report_id":null,"scan_id":"s","place_id":"ChIJ1","point_ranks":[{"point_index":0,"rank":2},{"point_index":4,"rank":11}],"business_name":"B","zoom_offset":-1})");
}

TEST_F(HeatmapExportTest, ACompetitorsGridWideFraming) {
    const fs::path target = dir.path() / "sub" / "grid.png";
    fs::create_directories(target.parent_path());
    // Both the place id and the zoom word are given with spaces around them, and both must be
    // trimmed before they are matched.
    auto result = ok({"s1", std::string(" ChIJ1 "), std::string(" wide "), target.string()});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["place_id"], "ChIJ1");
    // The name comes from the scan's listing of the competitor and not from the project, which
    // would give "Acme: Plumbing".
    EXPECT_EQ(requests[0]["business_name"], "Business \"1\"");
    // "wide" maps to -1; a call without a zoom sends 0, as the first test shows.
    EXPECT_EQ(requests[0]["zoom_offset"], -1);
    // Businesses are numbered from 0 in listing order, so business 1 stands second at both points
    // and has rank 2 twice.
    EXPECT_EQ(json::dump(requests[0]["point_ranks"]),
              R"([{"point_index":0,"rank":2},{"point_index":1,"rank":2}])");
    // The target can be resolved only now, because canonical needs an existing file.
    EXPECT_EQ(result["path"], fs::canonical(target).string());
}

TEST_F(HeatmapExportTest, TileStatesAndTheBlankBasemapWarning) {
    struct Case {
        Value answer;
        const char* tiles;
        bool warning;
    };
    const std::string png = kPng1x1;
    // A missing tiles word always reads as "unknown", but the warning depends on the rest of the
    // answer. An image alone gives no warning, whereas an image with a theme and no tiles word
    // does. "missing" warns by itself and "ok" does not.
    const Case cases[] = {
        {{{"pngBase64", png}, {"tiles", "missing"}}, "missing", true},
        {{{"pngBase64", png}}, "unknown", false},
        {{{"pngBase64", png}, {"theme", "dark"}}, "unknown", true},
        {{{"pngBase64", png}, {"tiles", "ok"}, {"theme", "light"}, {"zoom", "wide"}}, "ok", false},
    };
    for (const auto& c : cases) {
        answers = {c.answer};
        // Each case writes to the same t.png, so replacing an existing export has to work.
        auto result = ok({"s1", std::nullopt, std::nullopt, (dir.path() / "t.png").string()});
        EXPECT_EQ(result["tiles"], c.tiles) << c.answer.dump();
        EXPECT_EQ(result.contains("warning"), c.warning) << c.answer.dump();
        if (c.warning) {
            EXPECT_EQ(
                result["warning"],
                "The basemap did not render (map tiles are blank). Do not send this image; retry the export, "
                "and if it repeats check the app's network access.");
        }
    }
    // An unknown tiles word is refused by the command's argument decoding.
    answers = {{{"pngBase64", png}, {"tiles", "blank"}}};
    // The refused answer never completes the request, so the export runs into its timeout; a short
    // wait keeps the test quick.
    options.answer_wait = 20ms;
    internal_error({"s1", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(replies.back());
    EXPECT_TRUE(
        replies.back().error().message.starts_with("invalid args `tiles` for command `resolve_report_asset`"))
        << replies.back().error().message;
}

TEST_F(HeatmapExportTest, AnswersThatNeverReachTheRequestTimeOut) {
    const std::string timed_out =
        "image export timed out — is Korvessa running, and does the scan have results?";
    options.answer_wait = 20ms;

    // Another request's id: accepted and dropped.
    answers = {{{"requestId", util::new_uuid_v4()}, {"pngBase64", kPng1x1}}};
    // The command accepts an id nobody is waiting for and reports success, so the mismatch shows
    // up only as the timeout.
    EXPECT_EQ(internal_error({"s1", std::nullopt, std::nullopt, std::nullopt}), timed_out);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0]);

    // Not a PNG: refused, and nothing else comes.
    answers = {{{"pngBase64", "/9j/4AAQSkZJRgAB"}}};
    // The decoded bytes lack the PNG signature, so the command refuses them and the request stays
    // open until the wait ends.
    EXPECT_EQ(internal_error({"s1", std::nullopt, std::nullopt, std::nullopt}), timed_out);
    ASSERT_FALSE(replies.back());
    EXPECT_EQ(replies.back().error().message, "capture reply is not a PNG image");

    // No front end at all.
    answers.clear();
    EXPECT_EQ(internal_error({"s1", std::nullopt, std::nullopt, std::nullopt}), timed_out);
    EXPECT_EQ(state.pending_asset_requests->size(), 0u);
    // None of the three timeouts may leave a file behind, not even an empty one.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A refused answer leaves the request open for a good one.
    options.answer_wait = 10s;
    // Both answers go to the same request. The first is refused without using the request up, so
    // the second can still complete it; the long wait is back to leave time for both.
    answers = {{{"pngBase64", "/9j/4AAQSkZJRgAB"}}, {{"pngBase64", kPng1x1}, {"tiles", "ok"}}};
    EXPECT_EQ(ok({"s1", std::nullopt, std::nullopt, std::nullopt})["tiles"], "ok");
}

TEST_F(HeatmapExportTest, WithoutAFrontEndTheExportFailsAtOnce) {
    // No window and no browser tab: nothing is there to draw the map, so the
    // call does not wait for an answer that cannot come.
    state.events->unsubscribe(front_end);
    options.answer_wait = 200ms;
    // The message proves the early exit: had the call waited its 200 ms, the timeout text would be
    // here instead.
    EXPECT_EQ(internal_error({"s1", std::nullopt, std::nullopt, std::nullopt}),
              "could not reach the app to render the heatmap — is Korvessa running?");
    EXPECT_EQ(state.pending_asset_requests->size(), 0u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(HeatmapExportTest, BadArgumentsNeverReachTheFrontEnd) {
    // Zoom words are matched with their case, so "Wide" is refused although "wide" is valid.
    EXPECT_EQ(refusal({"s1", std::nullopt, std::string("Wide"), std::nullopt}),
              "Unknown zoom 'Wide'. Valid: close, wide.");
    EXPECT_EQ(
        refusal({"s1", std::string("nobody"), std::nullopt, std::nullopt}),
        "place_id 'nobody' was not observed in this scan. Use get_scan_competitors for the scan's businesses "
        "(their key is the place_id).");
    EXPECT_EQ(internal_error({"missing", std::nullopt, std::nullopt, std::nullopt}), "Scan not found");
    // The first path has the wrong extension and the second lies outside the export roots. Only
    // the presence of a message is checked, not its wording.
    EXPECT_NE(internal_error({"s1", std::nullopt, std::nullopt, (dir.path() / "map.jpg").string()}), "");
    EXPECT_NE(internal_error({"s1", std::nullopt, std::nullopt, "/etc/map.png"}), "");

    // A link in place of the file is never written through.
    const fs::path victim = dir.path() / "victim.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // link is made.
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, dir.path() / "link.png");
    EXPECT_NE(internal_error({"s1", std::nullopt, std::nullopt, (dir.path() / "link.png").string()})
                  .find("symbolic link"),
              std::string::npos);
    EXPECT_EQ(read_file(victim), "keep");

    // The Downloads folder is looked up when no output path is given, so its absence matters to
    // this call.
    options.downloads = [] { return std::optional<fs::path>(); };
    EXPECT_EQ(internal_error({"s1", std::nullopt, std::nullopt, std::nullopt}),
              "Could not determine the Downloads directory");
    // Requests pile up over the whole test, so this single check covers each of the calls above.
    EXPECT_TRUE(requests.empty());
}

TEST(HeatmapFileName, StemRules) {
    EXPECT_EQ(default_heatmap_file_name("Acme: Plumbing", "plumber", "20240101-120000"),
              "Acme- Plumbing-plumber-20240101-120000.png");
    // A keyword made of spaces counts as empty, and the fallback words take over.
    EXPECT_EQ(default_heatmap_file_name("", "  ", "T"), "heatmap-scan-T.png");
    // A scanned name is named as it reads, not by its page references.
    EXPECT_EQ(default_heatmap_file_name("Tea &amp; Co", "cafe", "T"),
              default_heatmap_file_name("Tea & Co", "cafe", "T"));
    // Equal names alone would not show which form was used; this rules out that both kept the
    // entity.
    EXPECT_EQ(default_heatmap_file_name("Tea &amp; Co", "cafe", "T").find("amp"), std::string::npos);
    // The joined stem holds nothing but dashes and a dot, and trimming removes them all. The
    // fallback words do not step in, since neither part was blank.
    EXPECT_EQ(default_heatmap_file_name("-", ".", "T"), "-T.png");
    // Control characters would fail the export-path check.
    EXPECT_EQ(default_heatmap_file_name(std::string("Best\0Pasta\x1b", 11), "a\nb", "T"), "Best-Pasta--a-b-T.png");
    // The joined stem is 100 + 1 + 17 = 118 characters before " - x". The cut at 120 leaves " -"
    // at the end, and trimming takes off both the dash and the space.
    const std::string long_name(100, 'b');
    const std::string name = default_heatmap_file_name(long_name, std::string(17, 'k') + " - x", "T");
    EXPECT_EQ(name, long_name + "-" + std::string(17, 'k') + "-T.png");  // cut at 120, trailing " " removed
    // Characters, not bytes.
    std::string accents;
    // Each é takes two bytes in UTF-8, so 119 of them are 238 bytes but 119 characters. With "-k"
    // the stem has 121 characters; the cut drops the k and trimming drops the dash. A cut by bytes
    // would lose about half the name.
    for (int i = 0; i < 119; ++i) accents += "é";
    EXPECT_EQ(default_heatmap_file_name(accents, "k", "T"), accents + "-T.png");
}

}  // namespace
}  // namespace korvessa::mcp
