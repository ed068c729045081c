/*
 * Checks both directions of the JSON exchange with the service. Tasks from build_maps_task go
 * through encode_task_batch, and the output is compared as one whole string, so key order, number
 * format and escaping are all fixed. Replies go through read_dataforseo_reply, which fills an
 * envelope of the requested record type or returns an error that names the cause. A table of small
 * bodies covers the strict reading rules, and the last tests look at the values read.
 */
#include "scanner/dataforseo/wire.hpp"

#include <gtest/gtest.h>

#include "scanner/dataforseo/pricing.hpp"

namespace korvessa::scanner::dataforseo {
namespace {

TEST(TaskBatch, LiveTaskHasSevenKeysInOrder) {
    // Coordinates are written with seven decimals whatever the input, so -74 becomes -74.0000000.
    // Priority and tag are unset here and are left out altogether, not sent as null.
    auto task = build_maps_task("plumber near me", 40.7, -74, "google.com");
    EXPECT_EQ(
        encode_task_batch({task}),
        R"([{"keyword":"plumber near me","location_coordinate":"40.7000000,-74.0000000,14z","depth":20,)"
        R"("max_crawl_pages":5,"search_this_area":false,"se_domain":"google.com","language_code":"en"}])");
}

TEST(TaskBatch, QueuedTasksCarryPriorityAndTagLast) {
    // The seven decimals are rounded, not cut: 1.23456789 becomes 1.2345679.
    auto a = build_maps_task("k", 1.23456789, 2.5, "google.com");
    a.priority = 1;
    a.tag = "0";
    // Two rounding edges: -0.000000051 is just past half a unit of the seventh decimal and becomes
    // -0.0000001, and 179.99999996 rounds up to 180.0000000.
    auto b = build_maps_task("k", -0.000000051, 179.99999996, "google.com");
    b.priority = 1;
    b.tag = "17";
    EXPECT_EQ(
        encode_task_batch({a, b}),
        R"([{"keyword":"k","location_coordinate":"1.2345679,2.5000000,14z","depth":20,"max_crawl_pages":5,)"
        R"("search_this_area":false,"se_domain":"google.com","language_code":"en","priority":1,"tag":"0"},)"
        R"({"keyword":"k","location_coordinate":"-0.0000001,180.0000000,14z","depth":20,"max_crawl_pages":5,)"
        R"("search_this_area":false,"se_domain":"google.com","language_code":"en","priority":1,"tag":"17"}])");
}

TEST(TaskBatch, KeywordIsEscapedAndUtf8PassesThrough) {
    auto task = build_maps_task("say \"hi\" \\ caf\xC3\xA9\n\x01", 0, 0, "google.de");
    EXPECT_EQ(
        encode_task_batch({task}),
        "[{\"keyword\":\"say \\\"hi\\\" \\\\ "
        "caf\xC3\xA9\\n\\u0001\",\"location_coordinate\":\"0.0000000,0.0000000,"
        "14z\",\"depth\":20,\"max_crawl_pages\":5,\"search_this_area\":false,\"se_domain\":\"google.de\","
        "\"language_code\":\"en\"}]");
}

// ---------------------------------------------------------------- reading

struct ReadCase {
    // Also becomes the test's name in the suite below, so it must stay unique after punctuation is
    // replaced.
    const char* name;
    const char* body;
    bool ok;
    // Matched as a substring, so the surrounding words and any position in the message may vary.
    const char* cause = "";  // part of the error text when !ok
};

class SerpReplyRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SerpReplyRead, StrictRules) {
    const auto& c = GetParam();
    auto r = read_dataforseo_reply<SerpTask>(c.body);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? "read" : r.error().message);
    // The second condition matters when a body that should fail was read: there is then no error
    // to look at, and the expectation above has already reported it.
    if (!c.ok && !r) {
        EXPECT_NE(r.error().message.find(c.cause), std::string::npos) << r.error().message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerpReplyRead,
    ::testing::Values(
        ReadCase{"empty object", "{}", true},
        ReadCase{"whitespace around", " \t\r\n{\"status_code\":20000}\n ", true},
        ReadCase{"text after", "{} x", false, "trailing characters"},
        ReadCase{"second value", "{}{}", false, "trailing characters"},
        ReadCase{"empty body", "", false, "EOF"},
        ReadCase{"broken json", "{\"status_code\":200", false, "EOF"},
        ReadCase{"tasks null", R"({"tasks":null})", false, "invalid type: null"},
        ReadCase{"status as string", R"({"status_code":"20000"})", false, "invalid type: string"},
        ReadCase{"status with fraction", R"({"status_code":20000.0})", false, "invalid type: floating point"},
        ReadCase{"status with exponent", R"({"status_code":2e4})", false, "invalid type"},
        ReadCase{"status beyond i32", R"({"status_code":2147483648})", false, "invalid value"},
        ReadCase{"status below i32", R"({"status_code":-2147483649})", false, "invalid value"},
        ReadCase{"integer cost", R"({"cost":1})", true},
        ReadCase{"quoted cost", R"({"cost":"0.002"})", false, "invalid type: string"},
        ReadCase{"status_message null", R"({"status_message":null})", false, "invalid type: null"},
        ReadCase{"duplicate envelope key", R"({"cost":1,"cost":2})", false, "duplicate field `cost`"},
        ReadCase{"duplicate task key", R"({"tasks":[{"cost":0.1,"id":"a","cost":0.2}]})", false,
                 "duplicate field `cost`"},
        ReadCase{"duplicate unknown key", R"({"x":1,"x":[{}],"tasks":[]})", true},
        ReadCase{"unknown keys of any shape", R"({"version":"0.1","data":{"a":[1,{"b":null}]},"tasks":[]})",
                 true},
        ReadCase{"task result null", R"({"tasks":[{"id":"t","result":null}]})", true},
        ReadCase{"task id null", R"({"tasks":[{"id":null}]})", false, "invalid type: null"},
        ReadCase{"item without type", R"({"tasks":[{"result":[{"items":[{"title":"A"}]}]}]})", false,
                 "missing field `type`"},
        ReadCase{"item of another kind without type",
                 R"({"tasks":[{"result":[{"items":[{"type":"maps_search"},{"title":"ad"}]}]}]})", false,
                 "missing field `type`"},
        ReadCase{"item title null",
                 R"({"tasks":[{"result":[{"items":[{"type":"maps_search","title":null}]}]}]})", false,
                 "invalid type: null"},
        ReadCase{
            "votes_count with fraction",
            R"({"tasks":[{"result":[{"items":[{"type":"maps_search","rating":{"votes_count":12.0}}]}]}]})",
            false, "invalid type: floating point"},
        ReadCase{
            "votes_count null",
            R"({"tasks":[{"result":[{"items":[{"type":"maps_search","rating":{"votes_count":null}}]}]}]})",
            true},
        ReadCase{"rating null",
                 R"({"tasks":[{"result":[{"items":[{"type":"maps_search","rating":null}]}]}]})", true},
        ReadCase{"items null", R"({"tasks":[{"result":[{"items":null}]}]})", true},
        ReadCase{"escaped key matches", R"({"status\u005fcode":20000})", true},
        ReadCase{"key case matters", R"({"Status_Code":"x"})", true},
        ReadCase{"list expected", R"({"tasks":{}})", false, "invalid type: map"}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in parameter names, so "task id
        // null" becomes "task_id_null". The cast is needed because isalnum is undefined for
        // negative char values.
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(ReplyRead, MissingKeysTakeDefaults) {
    auto r = read_dataforseo_reply<SerpTask>("{}");
    ASSERT_TRUE(r);
    // Zero is not the success code 20000, so interpret_reply turns such an envelope into an error
    // although reading it succeeded.
    EXPECT_EQ(r->status_code, 0);
    EXPECT_EQ(r->status_message, "");
    EXPECT_EQ(r->cost, 0.0);
    EXPECT_TRUE(r->tasks.empty());
}

TEST(ReplyRead, SerpItemFields) {
    // rating_max is not a known field and is skipped. The longitude is written as an integer and
    // must still arrive as a floating-point number, and the line breaks between the keys are plain
    // JSON whitespace.
    auto r = read_dataforseo_reply<SerpTask>(R"({"status_code":20000,"cost":0.002,"tasks":[{"id":"t1",
        "status_code":20000,"status_message":"Ok.","cost":0.0015,"result":[{"items":[{"type":"maps_search",
        "title":"Acme","rating":{"value":4.5,"votes_count":12,"rating_max":5},"domain":"acme.com",
        "address":"1 Main St","place_id":"ChIJ","category":"Plumber","url":"https://maps/x",
        "latitude":40.1,"longitude":-74}]}]}]})");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->tasks.size(), 1u);
    const auto& item = r->tasks[0].result->at(0).items->at(0);
    EXPECT_EQ(item.title, "Acme");
    EXPECT_EQ(item.rating->value, 4.5);
    EXPECT_EQ(item.rating->votes_count, 12);
    EXPECT_EQ(item.longitude, -74.0);
    EXPECT_EQ(item.url, "https://maps/x");
}

TEST(ReplyRead, OtherEnvelopes) {
    // The balance is given as the integer 12 and read as 12.0, like the cost in the envelope.
    auto ud = read_dataforseo_reply<UserDataTask>(R"({"tasks":[{"result":[{"money":{"balance":12}}]}]})");
    ASSERT_TRUE(ud);
    EXPECT_EQ(ud->tasks[0].result->at(0).money->balance, 12.0);

    // The second task has no data, which is allowed and leaves the field empty;
    // match_submission_acks then pairs by order.
    auto posted =
        read_dataforseo_reply<PostedTask>(R"({"tasks":[{"id":"a","data":{"tag":"3"}},{"id":"b"}]})");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->tasks[0].data->tag, "3");
    EXPECT_FALSE(posted->tasks[1].data);
    // A null tag inside present data is refused, and the whole reply fails with it.
    EXPECT_FALSE(read_dataforseo_reply<PostedTask>(R"({"tasks":[{"data":{"tag":null}}]})"));

    auto ready = read_dataforseo_reply<ReadyWrapper>(
        R"({"tasks":[{"result":[{"id":"x","tag":"1"}]},{"result":null}]})");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->tasks[0].result->at(0).id, "x");
    // A null result reads as an empty optional, the form that collect_ready_tasks passes over.
    EXPECT_FALSE(ready->tasks[1].result);
}

TEST(ReplyRead, ErrorNamesTheRecord) {
    // The error names the record expected where the wrong type stood: a bare string in place of
    // the whole reply gives Envelope, and a string inside the task list gives SerpTask.
    auto r = read_dataforseo_reply<SerpTask>("\"text\"");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("struct Envelope"), std::string::npos) << r.error().message;
    auto t = read_dataforseo_reply<SerpTask>(R"({"tasks":["x"]})");
    ASSERT_FALSE(t);
    EXPECT_NE(t.error().message.find("struct SerpTask"), std::string::npos) << t.error().message;
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo
