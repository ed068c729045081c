/*
 * Checks how a raw HTTP reply becomes either a typed envelope or a failure with a text, a flag and
 * a cost. check_dataforseo_status judges the HTTP status alone. interpret_reply runs first the
 * transport result, then that status check, then the parse, then the service's own status code,
 * and stops at the first that fails. Other tests cover outside text, which must come out cleaned
 * and cut, and bodies that must be refused for holding too many values or nesting too deeply.
 */
#include "scanner/dataforseo/reply.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "json/node.hpp"
#include "scanner/dataforseo/queue.hpp"

namespace korvessa::scanner::dataforseo {
namespace {

util::HttpResponse reply(int status, std::string body = {}) {
    util::HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

struct StatusCase {
    int status;
    const char* body;
    // Empty means the status is accepted.
    std::optional<ReplyError> expected;
};

TEST(ReplyStatus, Classification) {
    // The whole range 200 to 299 passes, even with an empty body. 401, 402 and 403 get fixed texts
    // that leave the body out, and their flag is false. The other refused statuses here, redirects
    // and 404 included, quote the body and carry true. A code without a known reason phrase gets a
    // placeholder in its place.
    const StatusCase cases[] = {
        {200, "x", std::nullopt},
        {204, "", std::nullopt},
        {299, "", std::nullopt},
        {401, "nope", ReplyError{"invalid DataForSEO credentials", false}},
        {403, "nope", ReplyError{"invalid DataForSEO credentials", false}},
        {402, "", ReplyError{"insufficient DataForSEO account balance", false}},
        {429, "slow down",
         ReplyError{"DataForSEO request failed (HTTP 429 Too Many Requests): slow down", true}},
        {500, "", ReplyError{"DataForSEO request failed (HTTP 500 Internal Server Error): ", true}},
        {404, "{\"a\":1}", ReplyError{"DataForSEO request failed (HTTP 404 Not Found): {\"a\":1}", true}},
        {302, "", ReplyError{"DataForSEO request failed (HTTP 302 Found): ", true}},
        {599, "x", ReplyError{"DataForSEO request failed (HTTP 599 <unknown status code>): x", true}},
        {199, "", ReplyError{"DataForSEO request failed (HTTP 199 <unknown status code>): ", true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_dataforseo_status(reply(c.status, c.body)), c.expected) << "HTTP " << c.status;
    }
}

TEST(ReplyStatus, BodyIsCutToTwoHundredCharactersNotBytes) {
    // 150 two-byte characters then 150 ASCII: 300 characters, 450 bytes.
    std::string body;
    // The kept text is 150 two-byte characters plus 50 letters: 200 characters in 350 bytes.
    // Cutting at 200 bytes would leave only 100 characters.
    for (int i = 0; i < 150; ++i) body += "\xC3\xA9";
    body += std::string(150, 'a');
    auto e = check_dataforseo_status(reply(503, body));
    ASSERT_TRUE(e);
    std::string expected_body;
    for (int i = 0; i < 150; ++i) expected_body += "\xC3\xA9";
    expected_body += std::string(50, 'a');
    EXPECT_EQ(e->text, "DataForSEO request failed (HTTP 503 Service Unavailable): " + expected_body);
}

TEST(ReplyStatus, InvalidBytesNeverCutAndNeverPassRaw) {
    // The three bytes of the Euro sign start at byte 200, so a cut by bytes would split it. The
    // stray \xFF comes after character 200 and falls away with the cut.
    std::string body = std::string(199, 'a') + "\xE2\x82\xAC\xFF";  // a Euro sign as character 200
    auto e = check_dataforseo_status(reply(500, body));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "DataForSEO request failed (HTTP 500 Internal Server Error): " +
                           std::string(199, 'a') + "\xE2\x82\xAC");
}

// A service's words reach a point's error, the log, agents and standard
// error: NUL, ESC, CR/LF and a right-to-left override must not, and a
// message of megabytes must not be stored in each point.
TEST(ReplyStatus, ServiceTextsAreCleanedAndBoundedOnEveryPath) {
    using namespace std::string_literals;
    // The s suffix builds the string with its full length; from a plain literal it would end at
    // the NUL after "a".
    const std::string hostile = "a\0b\x1b[31m\r\n[ERROR] forged\xE2\x80\xAE\tz"s;
    // NUL, ESC and the override disappear, while CR LF and the tab each turn into one space. That
    // shrinks 27 characters to 23.
    const std::string hostile_clean = "ab[31m [ERROR] forged z";
    const std::size_t message_room = 300, body_room = 200;
    struct Case {
        const char* name;
        std::string message;
        std::size_t room;
        std::string kept;  // of the message, as it must appear
    };
    auto pad = [](std::size_t n) { return std::string(n, 'x'); };
    // The bound is measured on the cleaned text. In the first case the raw message has 27 + 277 =
    // 304 characters, yet nothing of its cleaned 300 is cut. The second adds 3 MiB of padding and
    // must end up with the same text. The body cases repeat this with a bound of 200.
    const Case cases[] = {
        {"message at its bound", hostile + pad(message_room - hostile_clean.size()), message_room,
         hostile_clean + pad(message_room - hostile_clean.size())},
        {"message over its bound", hostile + pad(3u << 20), message_room,
         hostile_clean + pad(message_room - hostile_clean.size())},
        {"body at its bound", hostile + pad(body_room - hostile_clean.size()), body_room,
         hostile_clean + pad(body_room - hostile_clean.size())},
        {"body over its bound", hostile + pad(3u << 20), body_room,
         hostile_clean + pad(body_room - hostile_clean.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The room also selects the path: 200 goes through the HTTP status check, 300 through the
        // envelope's message and the submission acks.
        if (c.room == body_room) {
            auto e = check_dataforseo_status(reply(500, c.message));
            ASSERT_TRUE(e);
            EXPECT_EQ(e->text, "DataForSEO request failed (HTTP 500 Internal Server Error): " + c.kept);
            continue;
        }
        // Dumping through the JSON library escapes the control characters, so the parser accepts
        // them and the cleaning has to happen after the parse.
        json::Value envelope{{"status_code", 40501}, {"status_message", c.message}};
        auto service = interpret_reply<SerpTask>(reply(200, json::dump(envelope)), {});
        ASSERT_FALSE(service);
        EXPECT_EQ(service.error().text, "DataForSEO error 40501: " + c.kept);

        PostedTask rejected;
        rejected.id = "t\x1b]0;x\x07";
        rejected.status_code = 40501;
        rejected.status_message = c.message;
        rejected.data = PostedTaskData{"0"};
        PostedTask duplicate = rejected;
        duplicate.status_code = 20100;
        duplicate.data = PostedTaskData{"1"};
        // Seeding the set with the raw id makes the second ack, which has an accepted status, fail
        // as a duplicate. The id must be cleaned in that error text as well.
        std::unordered_set<std::string> acknowledged{rejected.id};
        auto acks = match_submission_acks({0, 1}, {rejected, duplicate}, acknowledged, {});
        ASSERT_EQ(acks.size(), 2u);
        EXPECT_EQ(acks[0].error, "task rejected (40501): " + c.kept);
        EXPECT_EQ(acks[1].error, "duplicate task id in submission ack: t]0;x");
    }
}

TEST(ReplyStatus, StatusTexts) {
    EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http_status_text(418), "418 I'm a teapot");
    EXPECT_EQ(http_status_text(999), "999 <unknown status code>");
    // The bare phrase is empty for an unknown code; the placeholder is added by http_status_text.
    EXPECT_EQ(http_reason_phrase(0), "");
}

TEST(ReplyInterpretation, FourChecksInOrder) {
    std::vector<std::string> lines;
    DiagnosticWriter diag = [&](std::string_view l) { lines.emplace_back(l); };

    auto network = interpret_reply<SerpTask>(util::HttpResult(Error("Connection refused")), diag);
    ASSERT_FALSE(network);
    EXPECT_EQ(network.error(),
              (ApiFailure{"Network error contacting DataForSEO: Connection refused", true, 0.0}));

    // A non-2xx status wins over an unreadable body.
    auto status = interpret_reply<SerpTask>(reply(402, "not json"), diag);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), (ApiFailure{"insufficient DataForSEO account balance", false, 0.0}));

    // A repeated known key makes the body unreadable. The failure carries only a general text,
    // while the detail goes to the diagnostic writer. The single recorded line also proves that
    // the two failures before it wrote nothing.
    auto unreadable = interpret_reply<SerpTask>(reply(200, R"({"cost":1,"cost":2})"), diag);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(),
              (ApiFailure{"Failed to parse DataForSEO response: error decoding response body", true, 0.0}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("duplicate field `cost`"), std::string::npos) << lines[0];

    // The HTTP status is fine, but the envelope's own code is not 20000. Since the envelope was
    // read, its cost of 0.5 is kept in the failure; the earlier failures report 0.0.
    auto service = interpret_reply<SerpTask>(
        reply(200, R"({"status_code":40200,"status_message":"Payment Required.","cost":0.5})"), diag);
    ASSERT_FALSE(service);
    EXPECT_EQ(service.error(), (ApiFailure{"DataForSEO error 40200: Payment Required.", false, 0.5}));

    // A missing status code defaults to 0, which is not success, so an empty object cannot pass
    // for a good reply.
    auto missing = interpret_reply<SerpTask>(reply(200, "{}"), diag);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "DataForSEO error 0: ");

    // An empty task list is no error at this level.
    auto fine = interpret_reply<SerpTask>(reply(200, R"({"status_code":20000,"tasks":[]})"), diag);
    EXPECT_TRUE(fine);
}

TEST(ReplyInterpretation, ABodyThatFailedToArrive) {
    // The status arrived but the transfer broke off, leaving half a JSON object plus a transport
    // error.
    auto cut = [](int status) {
        auto r = reply(status, R"({"status_code":20000,"ta)");
        r.body_error = "transfer closed with 90 bytes remaining to read";
        return r;
    };
    // The status still decides first. With 200 the transport error stands where a parse error
    // would; with 401 or 402 it does not matter. For 500 the quoted body is empty, so the partial
    // text is not repeated.
    const std::pair<int, ApiFailure> cases[] = {
        {200,
         {"Failed to parse DataForSEO response: transfer closed with 90 bytes remaining to read", true, 0.0}},
        {401, {"invalid DataForSEO credentials", false, 0.0}},
        {402, {"insufficient DataForSEO account balance", false, 0.0}},
        {500, {"DataForSEO request failed (HTTP 500 Internal Server Error): ", true, 0.0}},
    };
    for (const auto& [status, failure] : cases) {
        auto r = interpret_reply<SerpTask>(cut(status), {});
        ASSERT_FALSE(r) << status;
        EXPECT_EQ(r.error(), failure) << status;
    }
}

// Floods just under each reply's body cap would swell the parse tree to many
// times their size: each is refused with the bound it passes, while a real
// reply padded to the cap is read.
template <class Task>
void expect_bounded(const char* name, const std::string& real) {
    // The bounds depend on the record type, so the same checks run against each type's own limits.
    const ReplyBounds bounds = kReplyBounds<Task>;
    auto flood = [&](const std::string& unit) {
        std::string body = R"({"status_code":20000,"tasks":[],"x":[)";
        while (body.size() + unit.size() + 2 < bounds.body_bytes) body += unit;
        body.back() = ']';
        return body + "}";
    };
    const std::string values =
        "Failed to parse DataForSEO response: more than " + std::to_string(bounds.values) + " JSON values";
    const std::pair<std::string, std::string> cases[] = {
        {flood("[],"), values},
        {flood("0,"), values},
        {flood(R"({"":{}},)"), values},
        {R"({"x":)" + std::string(100, '[') + std::string(100, ']') + "}",
         "Failed to parse DataForSEO response: nested more than 32 levels deep"},
    };
    for (const auto& [body, text] : cases) {
        // Proves that the refusal comes from the value or depth limit and not from the byte cap.
        ASSERT_LE(body.size(), bounds.body_bytes) << name;
        auto r = interpret_reply<Task>(reply(200, body), {});
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), (ApiFailure{text, true, 0.0})) << name << ": " << body.substr(0, 60);
    }
    EXPECT_TRUE(
        interpret_reply<Task>(reply(200, real + std::string(bounds.body_bytes - real.size(), ' ')), {}))
        << name;
}

TEST(ReplyInterpretation, RepliesPastTheirBoundsAreRefusedByName) {
    // Each sample fills the nested fields particular to its record type, so the padded reply goes
    // through that type's reader.
    expect_bounded<UserDataTask>("user_data",
                                 R"({"status_code":20000,"tasks":[{"result":[{"money":{"balance":1}}]}]})");
    expect_bounded<SerpTask>("serp", R"({"status_code":20000,"tasks":[{"id":"t","result":[{"items":[]}]}]})");
    expect_bounded<PostedTask>("task_post",
                               R"({"status_code":20000,"tasks":[{"id":"t","data":{"tag":"0"}}]})");
    expect_bounded<ReadyWrapper>("tasks_ready", R"({"status_code":20000,"tasks":[{"result":[{"id":"t"}]}]})");
    // A real Maps task of 20 items of a few KB each is far inside its bounds.
    std::string items;
    // The descriptions alone come to 20 × 3000 = 60000 bytes, yet the number of values stays
    // small. Unknown keys such as attributes and description are there because they still have to
    // be parsed.
    for (int i = 0; i < 20; ++i) {
        if (i) items += ",";
        items += R"({"type":"maps_search","title":"Business )" + std::to_string(i) +
                 R"(","rating":{"value":4.5,)"
                 R"("votes_count":120},"attributes":["a","b","c"],"description":")" +
                 std::string(3000, 'd') + R"("})";
    }
    auto big = interpret_reply<SerpTask>(
        reply(200, R"({"status_code":20000,"tasks":[{"id":"t","result":[{"items":[)" + items + "]}]}]}"), {});
    ASSERT_TRUE(big) << big.error().text;
    EXPECT_EQ(big->tasks[0].result->front().items->size(), 20u);
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo
