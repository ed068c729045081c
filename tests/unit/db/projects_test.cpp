/*
 * Checks the project rows of the database by comparing two independent routes to the same answer:
 * records loaded one by one and turned into JSON, and list text written straight from the rows.
 * Helpers produce both texts for a kind filter and an embedding, and tests call them again after
 * each write, so that text kept from an earlier read shows up as a difference. The fixture tests
 * share a database opened anew for each test, while the test about other processes opens one on
 * disk. Blocks that hold a locked connection or a transaction end before the next check, because
 * that is what releases the lock or rolls back.
 */
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db_fixtures.hpp"
#include "json/codec.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvessa::db {
namespace {

using testing::count;
using testing::exec;
using testing::fresh_db;
using testing::make_project;
using testing::make_scan;
using models::ScanStatus;

// GoogleTest builds a new fixture object for each test, so rows, callbacks and kept lists do not
// carry over and ids such as "p" can be reused from test to test.
class ProjectRows : public ::testing::Test {
protected:
    std::shared_ptr<Database> db = fresh_db();
};

// The project list written straight from the rows (or its error), as it is
// or inside a string.
std::string written_rows(Database& db, std::optional<models::ProjectKind> kind, json::Embedding embedding) {
    // The leading "<" stands for text already in the buffer: the writer has to append after it,
    // and substr(1) then takes it off. On failure the partly written text is dropped and the error
    // message returned instead.
    std::string out = "<";
    json::Writer w(out, embedding);
    auto r = write_project_rows(db, kind, w);
    return r ? out.substr(1) : "error: " + r.error().message;
}

// What writing list_project_rows' records of that kind gives.
std::string loaded_rows(Database& db, std::optional<models::ProjectKind> kind, json::Embedding embedding) {
    // The whole list is loaded before the kind is looked at, so an unreadable row gives an error
    // here even when its kind was not asked for. The written list is held to the same behaviour.
    auto all = list_project_rows(db);
    if (!all) return "error: " + all.error().message;
    std::vector<models::Project> kept;
    // Records are moved out of the loaded list, which is not used again. Without a kind all of
    // them are kept, in the order the list had.
    for (auto& p : *all)
        if (!kind || p.kind == *kind) kept.push_back(std::move(p));
    const std::string text = json::to_json(kept);
    if (embedding == json::Embedding::none) return text;
    // append_string puts quotes around the escaped text, while the embedded writer leaves them to
    // its caller, so the first and last characters are cut off before comparing. For example
    // [{"id":"p"}] becomes [{\"id\":\"p\"}].
    std::string escaped;
    json::append_string(escaped, text);
    return escaped.substr(1, escaped.size() - 2);
}

// Runs six comparisons: no filter, clients and prospects, each as plain JSON and inside a string.
// Failures are compared too, since both sides turn an error into "error: " and its message, so a
// list that should fail must fail with the same words.
void expect_written_as_loaded(Database& db, const std::string& when) {
    for (auto kind : {std::optional<models::ProjectKind>(), std::optional(models::ProjectKind::client),
                      std::optional(models::ProjectKind::prospect)})
        for (auto embedding : {json::Embedding::none, json::Embedding::string})
            EXPECT_EQ(written_rows(db, kind, embedding), loaded_rows(db, kind, embedding))
                << when << ", kind " << (kind ? json::enum_text(*kind) : "any") << ", inside a string "
                << (embedding == json::Embedding::string);
}

// The fields set here differ in type and in how they are stored: optional text, enums, a list with
// quotes and non-ASCII letters, and a list with a gap. Comparing whole records catches a column
// that is lost or swapped on the way in or out.
TEST_F(ProjectRows, RoundTripsEveryField) {
    auto p = make_project("p1");
    p.address = "1 Main St";
    p.grid_shape = models::GridShape::circle;
    p.kind = models::ProjectKind::prospect;
    p.keywords = {"a \"quoted\" word", "ünïcode"};
    p.last_scan_ranks = std::vector<std::optional<std::int32_t>>{3, std::nullopt, 12};
    ASSERT_TRUE(insert_project(*db, p));
    EXPECT_EQ(get_project_row(*db, "p1").value(), p);
    // Pins the stored form itself, which a round trip alone would not: compact JSON without
    // spaces, a missing rank as null, and non-ASCII letters unescaped. In SQL a NULL operand would
    // make the whole concatenation NULL, so both columns must be filled.
    EXPECT_EQ(testing::text(*db, "SELECT keywords || ' ' || last_scan_ranks FROM projects"),
              "[\"a \\\"quoted\\\" word\",\"ünïcode\"] [3,null,12]");

    // The same id again must come back as an error value carrying SQLite's own message.
    auto second = insert_project(*db, p);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "UNIQUE constraint failed: projects.id");
}

// The outer result says whether the statement worked and the inner optional whether there was a
// row, so a missing project is a success holding nullopt. Update and delete likewise succeed when
// they match no rows, which means a caller cannot learn from success alone that the project
// existed.
TEST_F(ProjectRows, AbsentRowsAreNotErrors) {
    EXPECT_EQ(get_project_row(*db, "nope").value(), std::nullopt);
    EXPECT_EQ(get_last_completed_at(*db, "nope").value(), std::nullopt);
    EXPECT_TRUE(list_project_rows(*db).value().empty());
    EXPECT_TRUE(update_project_row(*db, make_project("nope")));
    EXPECT_TRUE(delete_project_cascade(*db, "nope").value().empty());
}

TEST_F(ProjectRows, StoredTextsThatDoNotReadFallBack) {
    exec(*db,
         "INSERT INTO projects (id, name, business_name, latitude, longitude, keywords, grid_size, "
         "grid_spacing_meters, grid_shape, last_scan_ranks, created_at, updated_at, kind) VALUES "
         "('p', 'n', 'b', 1, 2, 'not json', 5, 500, '', '[1,\"x\"]', 't', 't', 'client');"
         "UPDATE projects SET kind = 'prospect';");
    // Stored texts outside the known ones arrive from older or hand-edited files.
    exec(*db, "PRAGMA ignore_check_constraints = ON; UPDATE projects SET kind = 'Prospect';"
              "PRAGMA ignore_check_constraints = OFF;");
    // Each column falls back on its own, so one bad text does not fail the row. A single bad
    // element discards the whole rank list: [1,"x"] gives no ranks rather than a list holding 1.
    // Kinds are matched by exact case, so 'Prospect' reads as client.
    auto p = get_project_row(*db, "p").value().value();
    EXPECT_TRUE(p.keywords.empty());
    EXPECT_EQ(p.last_scan_ranks, std::nullopt);
    EXPECT_EQ(p.grid_shape, models::GridShape::square);
    EXPECT_EQ(p.kind, models::ProjectKind::client);
    EXPECT_EQ(p.latitude, 1.0);  // an INTEGER is taken as a real
}

// Stored keyword and rank texts read as the JSON reader reads them, whatever
// path the row reader takes for the common compact forms.
TEST_F(ProjectRows, StoredListsReadAsTheJsonReaderReadsThem) {
    // Besides ordinary lists these hold spaces, a trailing comma, an escaped and a raw é, a
    // cut-off UTF-8 sequence, a raw tab, text after the closing bracket, and a number where a
    // string belongs. Each is a place where a shortcut for compact lists could disagree with the
    // full reader.
    const std::vector<std::string> keyword_texts = {
        R"([])", R"(["a"])", R"(["plumber","drain \"x\""])", R"(["a","b"])", R"([ "a" ])", R"(["a",])",
        R"(["\u00e9"])", "[\"caf\xC3\xA9\"]", "[\"bad \xC3\"]", "[\"tab\there\"]", R"(["a"]x)", R"([1])",
        R"(["",""])"};
    // The range cases sit on either side of the 32-bit limit: 2147483647 fits and 2147483648 is
    // one too many. Others try a leading zero, a fraction, an exponent, a misspelt null and a
    // quoted number, none of which the shortcut may judge differently from the reader.
    const std::vector<std::string> rank_texts = {
        R"([])", R"([3,null,12])", R"([null])", R"([0])", R"([01])", R"([-1])", R"([2147483647])",
        R"([2147483648])", R"([99999999999])", R"([1,])", R"([ 1 ])", R"([1.0])", R"([1e2])", R"([nul])",
        R"([1]x)", R"(["1"])"};
    // Replaces the single row by one with the given stored texts. They are bound as parameters, so
    // quotes and broken bytes reach the column unchanged. The locked connection is released when
    // the lambda returns, before the row is read. A failed ASSERT leaves just the lambda, not the
    // test.
    auto store = [&](const std::string& keywords, const std::string& ranks) {
        exec(*db, "DELETE FROM projects");
        auto conn = db->lock_connection();
        auto st = conn.prepare("INSERT INTO projects (id, name, business_name, latitude, longitude, keywords, "
                               "grid_size, grid_spacing_meters, grid_shape, last_scan_ranks, created_at, updated_at, "
                               "kind) VALUES ('p', 'n', 'b', 1, 2, ?1, 5, 500, 'square', ?2, 't', 't', 'client')")
                      .value();
        ASSERT_TRUE(st.bind_all(keywords, ranks));
        ASSERT_TRUE(st.exec());
    };
    for (const auto& kw : keyword_texts) {
        // One list stays empty while the other varies, so a difference can be traced to the text
        // named in the failure message.
        store(kw, "[]");
        auto p = get_project_row(*db, "p").value().value();
        // The expected value is computed by the JSON reader rather than written out, so the test
        // demands agreement between the two and does not fix which texts are valid. Where the
        // reader refuses the text, the row must hold an empty list.
        auto expected = json::from_text<std::vector<std::string>>(kw);
        EXPECT_EQ(p.keywords, expected ? *expected : std::vector<std::string>{}) << kw;
        expect_written_as_loaded(*db, "keywords " + kw);
    }
    for (const auto& ranks : rank_texts) {
        store("[]", ranks);
        auto p = get_project_row(*db, "p").value().value();
        auto expected = json::from_text<std::vector<std::optional<std::int32_t>>>(ranks);
        // Refused rank texts give nullopt and not an empty list, unlike keywords. The text [] is a
        // valid list, so it has to come back as present but empty.
        EXPECT_EQ(p.last_scan_ranks, expected ? std::optional(*expected) : std::nullopt) << ranks;
        expect_written_as_loaded(*db, "ranks " + ranks);
    }
}

// The list written from the rows splices the stored lists it can; every
// other column, odd stored texts and the kind filter come out as the
// records write them, and a row that cannot be read fails the list
// whatever its kind.
TEST_F(ProjectRows, WrittenListIsTheTextOfTheLoadedRecords) {
    expect_written_as_loaded(*db, "no projects");
    auto p = make_project("quoted", "2024-06-01T00:00:00+00:00");
    // The name needs every sort of escaping: quotes, a backslash, a tab and a control character
    // that has no short escape, next to a letter of two bytes. The business name holds a byte that
    // is not valid UTF-8, so both routes must treat bad bytes alike.
    p.name = "Caf\xC3\xA9 \"Zum\" \\ Tab\tBell\x07";
    p.business_name = "bad \xFF byte";
    p.address = std::nullopt;
    p.latitude = -33.868820000000001;
    p.longitude = 151.2;
    p.keywords = {"plumber", "drain \"x\""};
    p.last_scan_ranks = std::vector<std::optional<std::int32_t>>{3, std::nullopt, 20};
    p.kind = models::ProjectKind::prospect;
    ASSERT_TRUE(insert_project(*db, p));
    auto plain = make_project("plain", "2024-01-01T00:00:00+00:00");
    plain.address = "1 Main St";
    plain.grid_shape = models::GridShape::hexagon;
    ASSERT_TRUE(insert_project(*db, plain));
    // This row has texts the two routes might treat differently: unreadable lists cannot be copied
    // as they stand, and the shape and kind differ from known ones by case alone. The kind is
    // changed separately because the check on that column has to be off for it. Its update time
    // 't' sorts above any text starting with a digit.
    exec(*db,
         "INSERT INTO projects (id, name, business_name, latitude, longitude, keywords, grid_size, "
         "grid_spacing_meters, grid_shape, last_scan_ranks, created_at, updated_at, kind) VALUES "
         "('odd', 'n', 'b', 1, 2, 'not json', 5, 500, 'Circle', '[1,\"x\"]', 't', 't', 'client');"
         "PRAGMA ignore_check_constraints = ON; UPDATE projects SET kind = 'Prospect' WHERE id = 'odd';"
         "PRAGMA ignore_check_constraints = OFF;");
    expect_written_as_loaded(*db, "mixed rows");

    // A client row fails the list also when only prospects are asked for.
    exec(*db, "UPDATE projects SET name = X'37' WHERE id = 'plain'");
    EXPECT_EQ(written_rows(*db, models::ProjectKind::prospect, json::Embedding::none),
              "error: Invalid column type Blob at index: 1, name: name");
    expect_written_as_loaded(*db, "a name stored as a blob");
}

TEST_F(ProjectRows, AColumnOfTheWrongTypeFailsTheRowAndTheList) {
    ASSERT_TRUE(insert_project(*db, make_project("good")));
    ASSERT_TRUE(insert_project(*db, make_project("bad")));
    // SQLite keeps text that does not look like a number as text even in an integer column, so the
    // update succeeds and the fault appears on reading. Column indexes in the message count from
    // zero.
    exec(*db, "UPDATE projects SET grid_size = 'seven' WHERE id = 'bad'");
    EXPECT_EQ(get_project_row(*db, "bad").error().message, "Invalid column type Text at index: 7, name: grid_size");
    EXPECT_EQ(list_project_rows(*db).error().message, "Invalid column type Text at index: 7, name: grid_size");
    EXPECT_TRUE(get_project_row(*db, "good").value());
}

TEST_F(ProjectRows, ListsNewestUpdateFirstAndRanksMoveAProjectToTheTop) {
    ASSERT_TRUE(insert_project(*db, make_project("old", "2024-01-01T00:00:00+00:00")));
    ASSERT_TRUE(insert_project(*db, make_project("new", "2024-02-01T00:00:00+00:00")));
    // Reads the list anew on each call and keeps just the ids, so the order can be compared before
    // and after a write.
    auto ids = [&] {
        std::vector<std::string> out;
        for (auto& p : list_project_rows(*db).value()) out.push_back(p.id);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"new", "old"}));

    // A fixed clock makes the stamp predictable: 1 March is later than the 1 February of "new", so
    // storing ranks for "old" must move it to the front.
    util::ManualClock clock(std::chrono::sys_days{std::chrono::year{2024} / 3 / 1});
    ASSERT_TRUE(set_project_last_scan_ranks(*db, "old", std::vector<std::optional<std::int32_t>>{1, std::nullopt},
                                            clock));
    EXPECT_EQ(ids(), (std::vector<std::string>{"old", "new"}));
    auto p = get_project_row(*db, "old").value().value();
    EXPECT_EQ(p.updated_at, "2024-03-01T00:00:00+00:00");
    EXPECT_EQ(p.last_scan_ranks, (std::vector<std::optional<std::int32_t>>{1, std::nullopt}));

    // Passing no ranks must store SQL NULL, not the text null or an empty list. The query looks at
    // the column itself because a reader could turn any of these into nullopt.
    ASSERT_TRUE(set_project_last_scan_ranks(*db, "old", std::nullopt, clock));
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM projects WHERE id = 'old' AND last_scan_ranks IS NULL"), 1);
}

// The list is written again from what was kept until a write changes a
// row, whichever operation makes it.
TEST_F(ProjectRows, AWrittenListLastsUntilTheNextCommit) {
    ASSERT_TRUE(insert_project(*db, make_project("a", "2024-01-01T00:00:00+00:00")));
    ASSERT_TRUE(insert_project(*db, make_project("b", "2024-02-01T00:00:00+00:00")));
    // The second call makes no write in between, so it covers reads answered from kept text, for
    // each kind and embedding. Each later step goes through a different way of writing and must
    // make that text stale.
    expect_written_as_loaded(*db, "first");
    expect_written_as_loaded(*db, "again, unchanged");

    auto b = make_project("b", "2024-03-01T00:00:00+00:00");
    b.name = "Renamed";
    b.kind = models::ProjectKind::prospect;
    ASSERT_TRUE(update_project_row(*db, b));
    expect_written_as_loaded(*db, "after an update");
    // Comparing the two routes would pass if both missed the write, so the new name is also looked
    // for in the text.
    EXPECT_NE(written_rows(*db, std::nullopt, json::Embedding::none).find("Renamed"), std::string::npos);

    util::ManualClock clock(std::chrono::sys_days{std::chrono::year{2024} / 4 / 1});
    ASSERT_TRUE(set_project_last_scan_ranks(*db, "a", std::vector<std::optional<std::int32_t>>{2}, clock));
    expect_written_as_loaded(*db, "after new ranks");
    ASSERT_TRUE(delete_project_cascade(*db, "a"));
    expect_written_as_loaded(*db, "after a delete");
    // Raw SQL goes past the functions for projects, so noticing this change cannot depend on those
    // functions reporting it.
    exec(*db, "UPDATE projects SET name = 'By hand'");
    expect_written_as_loaded(*db, "after a statement of its own");
    EXPECT_NE(written_rows(*db, std::nullopt, json::Embedding::string).find("By hand"), std::string::npos);
}

TEST_F(ProjectRows, UpdateKeepsCreationTimeAndRanks) {
    auto p = make_project("p");
    p.last_scan_ranks = std::vector<std::optional<std::int32_t>>{4};
    ASSERT_TRUE(insert_project(*db, p));

    // Every field that update should ignore is given a different value from the stored one. If
    // created_at or the ranks were written after all, the comparisons with p at the end would
    // fail.
    auto changed = p;
    changed.name = "Renamed";
    changed.created_at = "1999-01-01T00:00:00+00:00";
    changed.last_scan_ranks.reset();
    changed.updated_at = "2024-06-01T00:00:00+00:00";
    changed.kind = models::ProjectKind::prospect;
    ASSERT_TRUE(update_project_row(*db, changed));

    auto stored = get_project_row(*db, "p").value().value();
    EXPECT_EQ(stored.name, "Renamed");
    EXPECT_EQ(stored.kind, models::ProjectKind::prospect);
    EXPECT_EQ(stored.updated_at, "2024-06-01T00:00:00+00:00");
    EXPECT_EQ(stored.created_at, p.created_at);
    EXPECT_EQ(stored.last_scan_ranks, p.last_scan_ranks);
}

// A failed scan counts as finished, so the answer is the February time of s2 rather than the
// January time of the completed s1. The running scan has no completion time and must neither win
// nor turn the answer into nothing.
TEST_F(ProjectRows, LastCompletedAtCountsEveryFinishedScan) {
    ASSERT_TRUE(insert_project(*db, make_project("p")));
    ASSERT_TRUE(insert_scan(*db, make_scan("s1", "p", "a", ScanStatus::completed, "t0", "2024-01-01T00:00:00+00:00")));
    ASSERT_TRUE(insert_scan(*db, make_scan("s2", "p", "a", ScanStatus::failed, "t1", "2024-02-01T00:00:00+00:00")));
    ASSERT_TRUE(insert_scan(*db, make_scan("s3", "p", "a", ScanStatus::running, "t2", std::nullopt)));
    EXPECT_EQ(get_last_completed_at(*db, "p").value(), "2024-02-01T00:00:00+00:00");
}

// The brief list's one statement gives, per project, what reading each
// project's last scan time on its own gives.
TEST_F(ProjectRows, ListWithLastScanMatchesEachProjectsOwnRead) {
    // Sorted by update time the list is done, none, unfinished, odd, which differs from the order
    // of insertion. The last checks rely on this: "done" comes first and "odd" last.
    const std::pair<const char*, const char*> projects_by_update[] = {
        {"none", "2024-01-03"}, {"done", "2024-01-04"}, {"unfinished", "2024-01-02"}, {"odd", "2024-01-01"}};
    for (const auto& [id, day] : projects_by_update)
        ASSERT_TRUE(insert_project(*db, make_project(id, std::string(day) + "T00:00:00+00:00")));
    ASSERT_TRUE(insert_scan(*db, make_scan("s1", "done", "a", ScanStatus::completed, "t0", "2024-01-01T00:00:00+00:00")));
    ASSERT_TRUE(insert_scan(*db, make_scan("s2", "done", "a", ScanStatus::failed, "t1", "2024-02-01T00:00:00+00:00")));
    ASSERT_TRUE(insert_scan(*db, make_scan("s3", "unfinished", "a", ScanStatus::running, "t2", std::nullopt)));
    ASSERT_TRUE(insert_scan(*db, make_scan("s4", "odd", "a", ScanStatus::completed, "t2", std::nullopt)));
    // A completion time stored as a blob makes the project's own read fail. The combined list must
    // still return the project and mark the time as unread instead of failing as a whole.
    exec(*db, "UPDATE scans SET completed_at = X'3432' WHERE id = 's4'");

    auto listed = list_projects_with_last_scan(*db);
    ASSERT_TRUE(listed) << listed.error().message;
    auto projects = list_project_rows(*db);
    ASSERT_TRUE(projects);
    ASSERT_EQ(listed->size(), projects->size());
    for (std::size_t i = 0; i < projects->size(); ++i) {
        const auto& row = (*listed)[i];
        EXPECT_EQ(row.project, (*projects)[i]);
        auto own = get_last_completed_at(*db, row.project.id);
        // last_read separates a failed read from an absent time. Projects "none" and "unfinished"
        // have no time but were read, so the flag is true for them, while it is false for "odd".
        EXPECT_EQ(row.last_read, own.has_value()) << row.project.id;
        EXPECT_EQ(row.last_completed_at, own ? *own : std::nullopt) << row.project.id;
    }
    EXPECT_EQ((*listed)[0].last_completed_at, "2024-02-01T00:00:00+00:00");
    EXPECT_FALSE(listed->back().last_read);
}

// The brief list written after each kind of write, rebuilt in part or
// whole, is what the rows say at that moment: each project's name, keyword
// count, ranks and newest completion time.
TEST_F(ProjectRows, BriefListAfterEveryKindOfWriteShowsTheRowsAsTheyAre) {
    auto client = make_project("c", "2024-01-02T00:00:00+00:00");
    client.last_scan_ranks = std::vector<std::optional<std::int32_t>>{1, std::nullopt};
    ASSERT_TRUE(insert_project(*db, client));
    auto prospect = make_project("p", "2024-01-01T00:00:00+00:00");
    prospect.kind = models::ProjectKind::prospect;
    ASSERT_TRUE(insert_project(*db, prospect));
    // A row with spaces in its stored lists (written by another tool).
    exec(*db, "INSERT INTO projects (id, name, business_name, latitude, longitude, keywords, grid_size, "
              "grid_spacing_meters, grid_shape, last_scan_ranks, created_at, updated_at, kind) VALUES ('s', 'Spaced', "
              "'b', 1, 2, '[ \"a\", \"b\" ]', 5, 500, 'square', '[ 3, null ]', 't', '2023-12-31T00:00:00+00:00', "
              "'client')");
    ASSERT_TRUE(insert_scan(*db, make_scan("old", "c", "a", ScanStatus::completed, "t0", "2024-01-01T00:00:00+00:00")));

    // Returns the brief list as parsed JSON whichever way it was written. Text meant for the
    // inside of a string is first put between quotes and parsed as a string, which undoes the
    // escaping, and the result is then parsed as the list.
    const auto brief = [&](std::optional<models::ProjectKind> kind, json::Embedding embedding) {
        std::string out;
        json::Writer w(out, embedding);
        auto r = write_brief_project_rows(*db, kind, w);
        EXPECT_TRUE(r) << r.error().message;
        if (embedding == json::Embedding::string) out = json::Value::parse("\"" + out + "\"").get<std::string>();
        return json::Value::parse(out);
    };
    // What the rows say, in the list's order.
    const auto expected = [&](std::optional<models::ProjectKind> kind) {
        auto listed = list_projects_with_last_scan(*db);
        EXPECT_TRUE(listed);
        json::Value rows = json::Value::array();
        for (const auto& row : *listed) {
            if (kind && row.project.kind != *kind) continue;
            json::Value r;
            r["id"] = row.project.id;
            r["name"] = row.project.name;
            r["keyword_count"] = row.project.keywords.size();
            r["last_scan_at"] = row.last_completed_at ? json::Value(*row.last_completed_at) : json::Value();
            r["last_scan_points"] = row.project.last_scan_ranks && !row.project.last_scan_ranks->empty()
                                        ? json::Value(row.project.last_scan_ranks->size())
                                        : json::Value();
            rows.push_back(r);
        }
        return rows;
    };
    // Reduces each row to the five fields that expected builds, so further fields in the brief
    // list do not upset the comparison.
    const auto shown = [](const json::Value& rows) {
        json::Value out = json::Value::array();
        for (const auto& row : rows) {
            json::Value r;
            for (const char* k : {"id", "name", "keyword_count", "last_scan_at", "last_scan_points"}) r[k] = row[k];
            out.push_back(r);
        }
        return out;
    };
    // Each of the six combinations is read twice with no write between. The first read is compared
    // with the rows, the second with the first, so a list that is kept wrongly after being rebuilt
    // correctly is caught as well.
    const auto check = [&](const std::string& after) {
        for (auto kind : {std::optional<models::ProjectKind>(), std::optional(models::ProjectKind::client),
                          std::optional(models::ProjectKind::prospect)})
            for (auto embedding : {json::Embedding::none, json::Embedding::string}) {
                const auto got = brief(kind, embedding);
                EXPECT_EQ(shown(got), expected(kind)) << after;
                EXPECT_EQ(brief(kind, embedding), got) << after << ": kept";
            }
    };
    check("the first list");
    ASSERT_TRUE(insert_scan(*db, make_scan("run", "p", "a", ScanStatus::running, "t1", std::nullopt)));
    check("a scan started");
    ASSERT_TRUE(insert_scan_result(*db, testing::make_result("run-0", "run", 2)));
    ASSERT_TRUE(raise_running_scan_progress(*db, "run", 1));
    check("a point stored");
    ASSERT_TRUE(finish_scan_row(*db, "run", "completed", 1));
    check("the scan finished");
    // This commit touches neither projects nor scans, so the list must come out the same as
    // before.
    exec(*db, "INSERT INTO system_logs (id, timestamp, category, severity, event_type, description, details) VALUES "
              "('l1', 't', 'scan', 'info', 'x', 'y', '{}')");
    check("a write elsewhere");
    client.name = "Renamed";
    ASSERT_TRUE(update_project_row(*db, client));
    check("a project renamed");
    // A completed scan stores the project's ranks and stamps it: first now.
    ASSERT_TRUE(
        set_project_last_scan_ranks(*db, "s", std::vector<std::optional<std::int32_t>>{4, 5, std::nullopt}));
    check("a scan's ranks stored");
    // The new time is earlier than that of every other project, so the row has to leave its place
    // and go last, not just be rewritten where it stood.
    client.updated_at = "2023-06-01T00:00:00+00:00";
    ASSERT_TRUE(update_project_row(*db, client));
    check("an edit that moves a project to the end");
    auto added = make_project("n", "2024-01-01T00:00:00+00:00");  // the prospect's time: after it by rowid
    ASSERT_TRUE(insert_project(*db, added));
    check("a project added");
    added.name = "Added, renamed";
    ASSERT_TRUE(update_project_row(*db, added));  // same time: its place among equals stays
    check("an edit that keeps the time");
    // The project must vanish from the client list and appear among the prospects, while staying
    // in the unfiltered list. Rewriting the row alone would leave it under its old kind.
    client.kind = models::ProjectKind::prospect;
    ASSERT_TRUE(update_project_row(*db, client));
    check("a project of the other kind now");
    ASSERT_TRUE(delete_project_cascade(*db, "n"));
    check("a project deleted");
    ASSERT_TRUE(insert_scan(*db, make_scan("new", "s", "a", ScanStatus::completed, "t2", "2025-01-01T00:00:00+00:00")));
    check("a completed scan of the spaced row");
    // With its one scan gone the project must fall back to having no last scan time, so a time
    // cannot merely be raised to the newest seen.
    ASSERT_EQ(delete_scan_cascade(*db, "new").value(), 1);
    check("a scan deleted");
    {
        auto conn = db->lock_connection();
        auto tx = conn.begin();
        ASSERT_TRUE(tx);
        // The month runs from 1 to 9 through 1 + i % 9, so it keeps to one digit after the 0: i =
        // 8 gives 2026-09, i = 9 gives 2026-01 again. The newest time, 2026-09-01, is therefore
        // not the last one inserted.
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(conn.execute_batch("INSERT INTO scans (id, project_id, keyword, status, completed_at) VALUES "
                                           "('many" + std::to_string(i) + "', 'c', 'a', 'completed', '2026-0" +
                                           std::to_string(1 + i % 9) + "-01T00:00:00+00:00')"));
        ASSERT_TRUE(tx->commit());
    }
    check("many scans in one commit");
    {
        auto conn = db->lock_connection();
        auto tx = conn.begin();
        ASSERT_TRUE(tx);
        // 2030 is later than every other completion time of this project, so the change would be
        // visible if the list took it up before a commit.
        ASSERT_TRUE(conn.execute_batch("UPDATE scans SET completed_at = '2030-01-01T00:00:00+00:00' WHERE id = 'old'"));
    }  // not committed: rolled back
    check("a write rolled back");
}

// Another process renames one project and deletes another: both lists show
// it on their next read, and still after an edit of the program's own (which
// rewrites only the row it changed).
TEST(ProjectListsOnFile, FollowAnotherProcessesRenameAndDelete) {
    // The directory object is declared before the database and so outlives it: locals are
    // destroyed in reverse order.
    testing::TempDir dir;
    auto db = Database::open(dir.path()).value();
    const auto file = dir.path() / kDatabaseFileName;
    for (const auto& [id, updated] :
         {std::pair{"a", "2024-01-03T00:00:00+00:00"}, std::pair{"b", "2024-01-02T00:00:00+00:00"},
          std::pair{"c", "2024-01-01T00:00:00+00:00"}})
        ASSERT_TRUE(insert_project(*db, make_project(id, updated)));
    // id: name, newest first, as the file holds them.
    const auto stored = [&] {
        std::vector<std::string> out;
        auto conn = db->lock_connection();
        auto st =
            conn.prepare("SELECT id || ': ' || name FROM projects ORDER BY updated_at DESC, rowid").value();
        while (st.step().value()) out.push_back(st.get<std::string>(0).value());
        return out;
    };
    const auto listed = [&](bool brief) {
        std::string out;
        json::Writer w(out);
        auto r =
            brief ? write_brief_project_rows(*db, std::nullopt, w) : write_project_rows(*db, std::nullopt, w);
        EXPECT_TRUE(r) << r.error().message;
        std::vector<std::string> rows;
        for (const auto& row : json::Value::parse(out))
            rows.push_back(row["id"].get<std::string>() + ": " + row["name"].get<std::string>());
        return rows;
    };
    // Compares both lists with the file twice over; the second pass repeats the reads with nothing
    // written in between.
    const auto check = [&](const std::string& after) {
        for (bool brief : {true, false})
            for (const char* pass : {"", " (kept)"})
                EXPECT_EQ(listed(brief), stored()) << after << pass << (brief ? ", brief" : ", whole");
    };
    check("the first lists");
    testing::exec_elsewhere(file, "UPDATE projects SET name = 'Renamed elsewhere' WHERE id = 'b'");
    check("a rename by another process");
    // No list is read between this delete and the edit that follows, so the first read after both
    // must find the foreign commit even though the program has just made one of its own.
    testing::exec_elsewhere(file, "DELETE FROM projects WHERE id = 'c'");
    auto a = make_project("a", "2024-01-03T00:00:00+00:00");
    a.name = "Renamed here";
    ASSERT_TRUE(update_project_row(*db, a));
    check("a delete by another process, then an edit here");
    EXPECT_EQ(stored(), (std::vector<std::string>{"a: Renamed here", "b: Renamed elsewhere"}));

    // Read while a long write keeps the lists from looking for such commits.
    testing::exec_elsewhere(file, "UPDATE projects SET name = 'Again' WHERE id = 'b'");
    {
        // The lock is held until the block ends, after join. The reading thread must therefore
        // finish without this connection, or the test would hang. The expected rows are written
        // out because stored() would ask for the same lock.
        auto writing = db->lock_connection();
        std::thread([&] {
            for (bool brief : {true, false})
                EXPECT_EQ(listed(brief), (std::vector<std::string>{"a: Renamed here", "b: Again"}))
                    << (brief ? "brief" : "whole") << ", during a long write";
        }).join();
    }
    check("read again after the long write");
}

TEST_F(ProjectRows, EveryCommitThatWritesProjectsIsAnnouncedAfterItIsCounted) {
    // The generation each announcement saw: the commit must be counted by
    // then, so that a list read at once shows it.
    std::vector<std::uint64_t> told;
    // The callback notes the generation at the moment it is called, which lets expect_told compare
    // it with the generation after the write has returned.
    db->on_projects_written([&] { told.push_back(db->data_generation()); });
    auto project = make_project("a", "2024-01-02T00:00:00+00:00");
    // A write must announce itself exactly once: the expected list has one entry, equal to the
    // current generation, so a missing, repeated or early announcement fails. The record is
    // cleared afterwards so that each step is judged alone.
    const auto expect_told = [&](bool announced, const std::string& after) {
        const auto generation = db->data_generation();
        EXPECT_EQ(told, announced ? std::vector<std::uint64_t>{generation} : std::vector<std::uint64_t>{})
            << after;
        told.clear();
    };
    ASSERT_TRUE(insert_project(*db, project));
    expect_told(true, "a project added");
    project.name = "Renamed";
    ASSERT_TRUE(update_project_row(*db, project));
    expect_told(true, "a project renamed");
    // Four writes to the scan tables and one to the log leave the projects table alone, so
    // together they must cause no announcement.
    ASSERT_TRUE(insert_scan(*db, make_scan("run", "a", "plumber", ScanStatus::running, "t1", std::nullopt)));
    ASSERT_TRUE(insert_scan_result(*db, testing::make_result("run-0", "run", 2)));
    ASSERT_TRUE(raise_running_scan_progress(*db, "run", 1));
    ASSERT_TRUE(finish_scan_row(*db, "run", "completed", 1));
    exec(*db,
         "INSERT INTO system_logs (id, timestamp, category, severity, event_type, description, details) "
         "VALUES "
         "('l1', 't', 'scan', 'info', 'x', 'y', '{}')");
    expect_told(false, "a scan run and a log line");
    ASSERT_TRUE(set_project_last_scan_ranks(*db, "a", std::vector<std::optional<std::int32_t>>{4}));
    expect_told(true, "a scan's ranks stored");
    {
        auto conn = db->lock_connection();
        auto tx = conn.begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn.execute_batch("UPDATE projects SET name = 'Never' WHERE id = 'a'"));
    }  // not committed: rolled back
    expect_told(false, "a rename rolled back");
    // Deleting a scan counts as a project write here because the ranks stored on the project are
    // cleared along with it.
    ASSERT_EQ(delete_scan_cascade(*db, "run").value(), 1);
    expect_told(true, "the latest scan deleted, clearing the ranks");
    ASSERT_TRUE(delete_project_cascade(*db, "a"));
    expect_told(true, "a project deleted");
}

// Inserts a report with just the columns these tests need, each under the scan id 's'. The values
// are pasted into the SQL text, so they must not contain a single quote.
void add_report(Database& db, const std::string& id, const std::string& project, const std::string& status) {
    exec(db, "INSERT INTO reports (id, project_id, scan_id, place_id, business_name, status, created_at, updated_at) "
             "VALUES ('" + id + "', '" + project + "', 's', 'place', 'b', '" + status + "', 't', 't')");
}

TEST_F(ProjectRows, DeleteIsRefusedWhileReportsAreUnfinished) {
    ASSERT_TRUE(insert_project(*db, make_project("p")));
    ASSERT_TRUE(insert_scan(*db, make_scan("s", "p", "a", ScanStatus::completed, "t", "t")));
    add_report(*db, "r1", "p", "queued");
    // The whole message is compared because its wording depends on the count: one report is
    // singular, and the second report below makes it "2 reports". Queued and collecting reports
    // count together.
    EXPECT_EQ(delete_project_cascade(*db, "p").error().message,
              "This project has 1 report still queued or collecting. Wait for collection to finish before deleting "
              "the project.");
    add_report(*db, "r2", "p", "collecting");
    EXPECT_EQ(delete_project_cascade(*db, "p").error().message,
              "This project has 2 reports still queued or collecting. Wait for collection to finish before "
              "deleting the project.");
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM projects"), 1);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM scans"), 1);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM reports"), 2);
    // A refusal must also end any transaction it began, since one left open would take in later
    // writes and make the next begin fail.
    auto conn = db->lock_connection();
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(ProjectRows, DeleteTakesEverythingThatHangsFromTheProjectButTheLedgers) {
    ASSERT_TRUE(insert_project(*db, make_project("p")));
    ASSERT_TRUE(insert_project(*db, make_project("other")));
    ASSERT_TRUE(insert_scan(*db, make_scan("s", "p", "a", ScanStatus::completed, "t", "t")));
    ASSERT_TRUE(insert_scan_result(*db, testing::make_result("r", "s", 2)));
    for (const char* id : {"c1", "c2", "c3"}) add_report(*db, id, "p", "complete");
    // An unfinished report of another project must neither block the delete nor be removed by it.
    add_report(*db, "keep", "other", "queued");
    exec(*db,
         "INSERT INTO schedules (id, project_id, frequency, time_of_day, created_at) VALUES ('sch', 'p', 'weekly', "
         "'09:00', 't');"
         "INSERT INTO scan_usage (created_at, scan_date, scan_id, origin) VALUES ('t', '2024-01-01', 's', 'gui');"
         "INSERT INTO api_usage (created_at, provider, mode, scan_id, points, cost_usd) VALUES ('t', 'd', 'live', "
         "'s', 1, 0.5);");

    // The ids of the deleted reports are returned without a promised order, so they are sorted
    // before the comparison.
    auto ids = delete_project_cascade(*db, "p").value();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", "c3"}));
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM projects"), 1);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM scans"), 0);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM scan_results"), 0);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM schedules"), 0);
    // The one report left is "keep". The two usage tables keep their rows even though these still
    // name scan 's', which is gone, so a scan id found there need not lead to a scan.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM reports"), 1);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM scan_usage"), 1);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM api_usage"), 1);
}

}  // namespace
}  // namespace korvessa::db
