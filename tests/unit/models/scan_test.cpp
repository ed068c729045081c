/*
 * Pins the JSON and stored-text forms of scans, scan results and top result lists, together with
 * the fallbacks used when a stored enumeration text is unknown. Scans are only written here, while
 * top result lists are written, read back and compared. Top results have two readers: a direct one
 * that may decline a text, and a tree-based one that serves as its reference. The last test runs
 * both over many good and broken texts and requires the same answer.
 */
#include "models/scan.hpp"

#include "models/top_results_reader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace korvessa::models {
namespace {

// Sets just the name, so the other fields stay absent. A plain string in a stored list is expected
// to read as exactly this.
TopResult business(const char* name) {
    TopResult t;
    t.name = name;
    return t;
}

TEST(ScanJson, WritesScanAndResultWithNulls) {
    // Positional initialisation: the absent values are the grid spacing, the completion time and
    // the failure reason, and each must be written as null.
    Scan s{"s1", "p1",         "plumber near me",           ScanStatus::running, 49,
           3,    std::nullopt, "2024-01-01T00:00:00+00:00", std::nullopt,        std::nullopt};
    EXPECT_EQ(
        serialize_scan(s),
        R"({"id":"s1","project_id":"p1","keyword":"plumber near me","status":"running","total_points":49,)"
        R"("completed_points":3,"grid_spacing_meters":null,"started_at":"2024-01-01T00:00:00+00:00",)"
        R"("completed_at":null,"failure_reason":null})");
    // The integer 500 is stored as a double and written as 500.0, just as in the project form.
    s.grid_spacing_meters = 500;
    EXPECT_NE(serialize_scan(s).find(R"("grid_spacing_meters":500.0,)"), std::string::npos);
    EXPECT_EQ(scan_to_json(std::nullopt), "null");
    EXPECT_EQ(scans_to_json({}), "[]");

    // A point that failed: no rank, not found, no results, but an error text. An empty result list
    // is written as [], not as null.
    ScanResult r{"r1", "s1", 40.5, -74.0, std::nullopt, false, {}, "timeout", "2024-01-01T00:00:01.5+00:00",
                 true};
    EXPECT_EQ(
        serialize_scan_result(r),
        R"({"id":"r1","scan_id":"s1","latitude":40.5,"longitude":-74.0,"rank":null,"found":false,)"
        R"("top_results":[],"error":"timeout","scanned_at":"2024-01-01T00:00:01.5+00:00","is_center":true})");
    // Turns the same record into a hit. rank, found and error are separate fields, so each is
    // changed by hand; setting one doesn't update the others.
    r.rank = 3;
    r.found = true;
    r.error.reset();
    r.top_results = {business("A")};
    // The one result has only a name, yet its object is written with all ten keys, the absent ones
    // as null.
    EXPECT_EQ(
        scan_results_to_json({r}),
        R"([{"id":"r1","scan_id":"s1","latitude":40.5,"longitude":-74.0,"rank":3,"found":true,)"
        R"("top_results":[{"name":"A","rating":null,"review_count":null,"place_id":null,"place_url":null,)"
        R"("domain":null,"address":null,"latitude":null,"longitude":null,"category":null}],)"
        R"("error":null,"scanned_at":"2024-01-01T00:00:01.5+00:00","is_center":true}])");
}

TEST(ScanJson, StatusTextsAndStoredFallbacks) {
    // One table drives four functions, so the string, display, parse and field forms of a status
    // can't drift apart.
    const std::pair<ScanStatus, const char*> all[] = {{ScanStatus::pending, "pending"},
                                                      {ScanStatus::running, "running"},
                                                      {ScanStatus::completed, "completed"},
                                                      {ScanStatus::cancelled, "cancelled"},
                                                      {ScanStatus::failed, "failed"}};
    for (auto [status, text] : all) {
        EXPECT_EQ(scan_status_to_string(status), text);
        EXPECT_EQ(scan_status_display(status), text);
        EXPECT_EQ(parse_scan_status(text), status);
        std::string out;
        json::Writer w(out);
        w.begin_object();
        // Writes the key as well as the value, which is why an object has to be open before the
        // call.
        serialize_scan_status_field(w, status);
        w.end_object();
        EXPECT_EQ(out, std::string(R"({"status":")") + text + "\"}");
    }
    // Parsing never fails: a text that doesn't match exactly becomes pending. Case, leading space
    // and the one-l spelling of cancelled all count as no match.
    for (const char* odd : {"", "RUNNING", "Completed", " failed", "canceled"})
        EXPECT_EQ(parse_scan_status(odd), ScanStatus::pending) << odd;
}

TEST(ScanJson, OtherStoredEnumerationFallbacks) {
    // Each enumeration has its own fallback for unknown text: queued for a report status, square
    // for a grid shape, system for a log category and info for a log severity. The two kinds fall
    // back in opposite directions: "Client" becomes prospect for a report, but "PROSPECT" becomes
    // client for a project.
    EXPECT_EQ(parse_report_status("collecting"), ReportStatus::collecting);
    EXPECT_EQ(parse_report_status("complete"), ReportStatus::complete);
    EXPECT_EQ(parse_report_status("failed"), ReportStatus::failed);
    EXPECT_EQ(parse_report_status("Complete"), ReportStatus::queued);
    EXPECT_EQ(parse_report_kind("client"), ReportKind::client);
    EXPECT_EQ(parse_report_kind("Client"), ReportKind::prospect);
    EXPECT_EQ(parse_grid_shape_stored("circle"), GridShape::circle);
    EXPECT_EQ(parse_grid_shape_stored("triangle"), GridShape::square);
    EXPECT_EQ(parse_project_kind_stored("prospect"), ProjectKind::prospect);
    EXPECT_EQ(parse_project_kind_stored("PROSPECT"), ProjectKind::client);
    EXPECT_EQ(parse_log_category("export"), LogCategory::export_);
    EXPECT_EQ(parse_log_category("other"), LogCategory::system);
    EXPECT_EQ(parse_log_severity("error"), LogSeverity::error);
    EXPECT_EQ(parse_log_severity("fatal"), LogSeverity::info);

    std::string out;
    json::Writer w(out);
    w.begin_object();
    // Both kind helpers write the same key, and the writer lets it appear twice. Keeping the keys
    // of one object distinct is up to the caller.
    serialize_report_kind_field(w, ReportKind::prospect);
    serialize_project_kind_field(w, ProjectKind::prospect);
    w.key("shape");
    // Unlike the two field helpers, this one writes only the value, so the key has to be written
    // first.
    serialize_grid_shape(w, GridShape::hexagon);
    w.end_object();
    EXPECT_EQ(out, R"({"kind":"prospect","kind":"prospect","shape":"hexagon"})");
    // ReportKind numbers its texts the other way round.
    EXPECT_EQ(static_cast<int>(ReportKind::prospect), 0);
    // Because the numbers differ, a cast from one kind to the other through int would not keep
    // prospect as prospect; convert by name.
    EXPECT_EQ(static_cast<int>(ProjectKind::prospect), 1);
}

TEST(ScanJson, GridShapeFromStoredJsonText) {
    // Unlike parse_grid_shape_stored, which turns unknown text into square, this path reads JSON
    // text, maps null to an absent shape and reports errors.
    auto read = [](const char* text) { return json::from_text<std::optional<GridShape>>(text); };
    EXPECT_EQ(read(" null ").value(), std::nullopt);
    EXPECT_EQ(read("\"hexagon\"").value(), GridShape::hexagon);
    // The columns are exact. For "Square" the error is placed at the closing quote, the eighth
    // character, and for the array at its closing bracket, the tenth.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"5", "invalid type: integer `5`, expected variant identifier at line 1 column 1"},
        {"[\"square\"]", "invalid type: sequence, expected variant identifier at line 1 column 10"},
        {"\"Square\"",
         "unknown variant `Square`, expected one of `square`, `hexagon`, `circle` at line 1 column 8"},
    };
    for (const auto& c : cases) {
        auto r = read(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
}

TEST(TopResults, ParsesStoredLists) {
    // want is the complete result. parse_top_results has no error to return, so a refused text and
    // a stored empty list both show up as an empty vector.
    struct Case {
        const char* name;
        const char* text;
        std::vector<TopResult> want;
    };
    TopResult full = business("B");
    full.rating = 4.5;
    full.review_count = 12;
    full.place_id = "ChIJ";
    full.place_url = "https://maps.example/p";
    full.domain = "b.example";
    full.address = "2 Side St";
    // The text gives the latitude as the integer 40, which must read as a double, in the same
    // object as the fractional longitude.
    full.latitude = 40;
    full.longitude = -74.5;
    full.category = "Plumber";
    TopResult later = business("C");
    later.rating = 3.5;
    // The list is all or nothing. One bad element or member empties the whole result: ["A",5]
    // gives nothing, not a list with just A. A repeated member is not an error; the last one
    // counts, so X with 4 followed by C with 3.5 yields C with 3.5. Unknown members are skipped,
    // whatever their type. A review count must be an integer in the i32 range, so 1.5 and
    // 3000000000 are both refused.
    const Case cases[] = {
        {"empty", "[]", {}},
        {"one name", R"(["Joe's"])", {business("Joe's")}},
        {"trailing whitespace", " [\"A\"] \n\t", {business("A")}},
        {"mixed",
         R"(["A",{"name":"B","rating":4.5,"review_count":12,"place_id":"ChIJ",)"
         R"("place_url":"https://maps.example/p","domain":"b.example","address":"2 Side St",)"
         R"("latitude":40,"longitude":-74.5,"category":"Plumber"}])",
         {business("A"), full}},
        {"nulls are absent",
         R"([{"rating":null,"name":"A","place_id":null,"review_count":null}])",
         {business("A")}},
        {"later member wins", R"([{"name":"X","rating":4,"name":"C","rating":3.5}])", {later}},
        {"unknown member skipped",
         R"([{"name":"A","extra":{"x":[1,{"y":null}]},"rank":"7"}])",
         {business("A")}},
        {"not json", "plumber", {}},
        {"empty text", "", {}},
        {"more after the array", R"(["A"] ["B"])", {}},
        {"object, not array", R"({"name":"A"})", {}},
        {"bare string", R"("A")", {}},
        {"number element", R"(["A",5])", {}},
        {"null element", R"(["A",null])", {}},
        {"bool element", R"([true])", {}},
        {"array element", R"([["A"]])", {}},
        {"object without name", R"(["A",{"rating":4}])", {}},
        {"null name", R"([{"name":null}])", {}},
        {"string rating", R"([{"name":"A","rating":"4"}])", {}},
        {"float review count", R"([{"name":"A","review_count":1.5}])", {}},
        {"review count too big", R"([{"name":"A","review_count":3000000000}])", {}},
        {"number place id", R"([{"name":"A","place_id":5}])", {}},
        {"bad utf8", "[\"\xff\"]", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_top_results(c.text), c.want) << c.name;
}

TEST(TopResults, WrittenListReadsBackEqual) {
    std::vector<TopResult> list = {business("A"), business("B \"q\" \xC3\xA9")};
    // These values test the number and text paths: a negative count, which is not rejected, and a
    // latitude small enough to be written with an exponent. The name adds quotes and a two-byte
    // character.
    list[1].rating = 4.8;
    list[1].review_count = -1;
    list[1].latitude = 1e-7;
    list[1].category = "";
    EXPECT_EQ(parse_top_results(serialize_top_results(list)), list);
    EXPECT_EQ(serialize_top_results({}), "[]");

    // Neither infinity nor NaN can be written in JSON. Both become null, which reads back as
    // absent, so the entry survives and only the value is lost.
    list[0].rating = std::numeric_limits<double>::infinity();
    list[0].longitude = std::numeric_limits<double>::quiet_NaN();
    auto back = parse_top_results(serialize_top_results(list));
    // Stops the test here if the list came back empty, since back[0] would then be out of bounds.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_FALSE(back[0].rating);
    EXPECT_FALSE(back[0].longitude);
}


// The direct reader answers exactly what the tree reader does, or leaves
// the text to it; the lists this program writes it reads itself.
TEST(TopResults, DirectReaderAgreesWithTheTree) {
    // Builds a list like those the program stores, twenty entries long, through a lambda that is
    // called at once so that own can be const. The indexes vary the shape: every third entry,
    // starting with 0, has no place_id, and the even ones have no category.
    const std::string own = serialize_top_results([] {
        std::vector<TopResult> list;
        for (int i = 0; i < 20; ++i) {
            // The name mixes an ampersand, a two-byte character, quotes, a backslash and a slash.
            // The temporary string behind c_str() lasts until business has copied it into the
            // result.
            TopResult t = business(("Rohr & S\xC3\xB6hne \"" + std::to_string(i) + "\"\\/").c_str());
            t.rating = 3.5 + i * 0.1;
            t.review_count = i * 1000;
            if (i % 3) t.place_id = "0x47a8:0x" + std::to_string(i);
            t.place_url = "https://www.google.com/maps/place/x/@52.5,13.4,17z?hl=en";
            t.latitude = 52.5 + i * 1e-4;
            t.longitude = -13.4;
            t.category = i % 2 ? std::optional<std::string>("Plumber") : std::nullopt;
            list.push_back(std::move(t));
        }
        return list;
    }());
    // A value here means that the direct reader handled the text itself. Without this check it
    // could decline everything, and the comparison below would still hold through the tree reader.
    EXPECT_TRUE(read_top_results_direct(own).has_value());
    EXPECT_TRUE(read_top_results_direct(R"(["A","B"])").has_value());
    // White space between tokens and an integer rating must not be enough to make the direct
    // reader give up.
    EXPECT_TRUE(read_top_results_direct(" [ { \"name\" : \"A\" , \"rating\" : 4 } ]\n").has_value());

    // The texts have no expected values; the tree reader's answer is the expectation. They cover
    // structure and truncation, number edges such as the i32 limits, 2^64 and exponents beyond the
    // range of a double, repeated and missing members, and escapes, including one inside a key.
    // The byte cases are a control character, a cut-off sequence, an overlong form, an encoded
    // surrogate, a code point above U+10FFFF and a lone continuation byte.
    const std::string texts[] = {
        own,
        "",
        "[]",
        " [ ] ",
        "[",
        "]",
        "{}",
        "null",
        R"(["A",)",
        R"(["A"] x)",
        R"(["A","B",{"name":"C","rating":-0,"review_count":-0}])",
        R"([{"name":"A","rating":1e2,"review_count":12}])",
        R"([{"name":"A","review_count":12.0}])",
        R"([{"name":"A","review_count":-2147483648}])",
        R"([{"name":"A","review_count":-2147483649}])",
        R"([{"name":"A","review_count":2147483647}])",
        R"([{"name":"A","review_count":2147483648}])",
        R"([{"name":"A","rating":18446744073709551616}])",
        R"([{"name":"A","rating":1e400}])",
        R"([{"name":"A","rating":1e-400}])",
        R"([{"name":"A","rating":01}])",
        R"([{"name":"A","rating":1.}])",
        R"([{"name":"A","rating":.5}])",
        R"([{"name":"A","rating":-}])",
        R"([{"name":"A","rating":true}])",
        R"([{"name":"A","rating":"4.5"}])",
        R"([{"name":"A","place_id":null,"place_id":"p"}])",
        R"([{"name":"A","place_id":"p","place_id":null}])",
        R"([{"name":"A","name":"B"}])",
        R"([{"name":null}])",
        R"([{"name":5}])",
        R"([{"rating":4}])",
        R"([{}])",
        R"([{"name":"A"},5])",
        R"([{"name":"A"},null])",
        R"([{"name":"A"},["B"]])",
        R"([{"name":"A","extra":{"deep":[1,2,{"x":null}]}}])",
        R"([{"name":"A","extra":[1,2]},{"name":"B","rating":"bad"}])",
        R"([{"name":"A","other":"x","more":false,"n":null}])",
        R"([{"name":"\u0041\u00e9\ud83d\ude00"}])",
        R"([{"name":"\ud83d"}])",
        R"([{"na\u006de":"A"}])",
        R"([{"name":"tab\there\nnew\"q\\b\/s\b\f\r"}])",
        R"([{"name":"bad \x escape"}])",
        "[\"ctl\x01\"]",
        "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]",
        "[\"\xC3\"]",
        "[\"\xC0\xAF\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xF4\x90\x80\x80\"]",
        "[\"\x80\"]",
        "[{\"name\":\"A\"}\t,\r\n{\"name\":\"B\"}]",
        R"([{"name":"A",}])",
        R"([{"name":"A" "rating":1}])",
        R"([{"name":"A"}}])",
        R"([{"name":"A","rating":nul}])",
        R"([{"name":"A","domain":tru}])",
    };
    // This proves agreement only. What the correct results are is pinned in ParsesStoredLists, so
    // a new rule for stored lists needs a case there and a text here.
    for (const auto& text : texts) EXPECT_EQ(parse_top_results(text), parse_top_results_by_tree(text)) << text;
}

}  // namespace
}  // namespace korvessa::models
