/*
 * Pins the JSON form of Project and CreateProjectInput from both sides: the bytes the serializers
 * write, and the values or error messages the readers give for good and bad input. One sample text
 * and its matching in-memory object feed the Project tests. The error tables start from a base
 * text, drop or replace members through patched, and compare the one message that comes back.
 * Readers run on a parsed json::Value, except in the duplicate-key test, which reads straight from
 * text. Messages are compared as text, so a change of wording in a reader has to be matched here.
 */
#include "models/project.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "read_cases.hpp"

namespace korvessa::models {
namespace {

using testing::ReadCase;

// Serves both as the exact expected output of serialize_project and as the base object that
// patched edits. The keys must therefore stay in the order the writer emits them, without white
// space, and the spacing must read 500.0, because a whole double keeps its fraction in the output.
const char* kProject =
    R"({"id":"p1","name":"Acme","business_name":"Acme Plumbing","address":null,"latitude":40.5,)"
    R"("longitude":-74.25,"keywords":["plumber","drain"],"grid_size":7,"grid_spacing_meters":500.0,)"
    R"("grid_shape":"square","last_scan_ranks":null,"kind":"client",)"
    R"("created_at":"2024-01-01T00:00:00+00:00","updated_at":"2024-01-02T00:00:00+00:00"})";

// In-memory twin of kProject. address, last_scan_ranks, grid_shape and kind are not set here, so
// comparing with kProject also pins their defaults: absent, absent, square and client.
Project sample_project() {
    Project p;
    p.id = "p1";
    p.name = "Acme";
    p.business_name = "Acme Plumbing";
    p.latitude = 40.5;
    p.longitude = -74.25;
    p.keywords = {"plumber", "drain"};
    p.grid_size = 7;
    p.grid_spacing_meters = 500;
    p.created_at = "2024-01-01T00:00:00+00:00";
    p.updated_at = "2024-01-02T00:00:00+00:00";
    return p;
}

TEST(ProjectJson, WritesEveryKeyInDeclarationOrder) {
    // Comparing the whole string catches a moved key, a stray space or a changed number format,
    // which the substring searches further down would miss.
    EXPECT_EQ(serialize_project(sample_project()), kProject);

    // The second object gives the four defaulted fields other values and picks doubles that are
    // written with an exponent.
    Project p = sample_project();
    p.address = "1 Main St";
    p.last_scan_ranks = std::vector<std::optional<std::int32_t>>{3, std::nullopt, 12};
    p.kind = ProjectKind::prospect;
    p.grid_shape = GridShape::hexagon;
    p.grid_spacing_meters = 1e16;
    p.latitude = 0.0000015;
    std::string text = serialize_project(p);
    EXPECT_NE(text.find(R"("address":"1 Main St")"), std::string::npos) << text;
    // The searched text runs across two neighbouring members, so it also pins that kind directly
    // follows last_scan_ranks. An absent rank inside the list is written as null and keeps its
    // place.
    EXPECT_NE(text.find(R"("last_scan_ranks":[3,null,12],"kind":"prospect")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("grid_spacing_meters":1e+16,"grid_shape":"hexagon")"), std::string::npos) << text;
    // Small and large exponents differ in form: 0.0000015 becomes 1.5e-6 with no zero padding,
    // while 1e16 above becomes 1e+16 with a plus sign.
    EXPECT_NE(text.find(R"("latitude":1.5e-6)"), std::string::npos) << text;
    auto back = deserialize_project(json::Value::parse(text));
    ASSERT_TRUE(back) << back.error().message;
    // Full equality after the round trip means that no field is dropped and that both exponent
    // forms read back to the same double.
    EXPECT_EQ(*back, p);

    // An absent project is a bare null and an empty list is [], so callers get a valid JSON value
    // in both cases.
    EXPECT_EQ(project_to_json(std::nullopt), "null");
    EXPECT_EQ(projects_to_json({}), "[]");
    EXPECT_EQ(projects_to_json({sample_project()}), std::string("[") + kProject + "]");
}

TEST(ProjectJson, EscapesOnlyWhatJsonNeeds) {
    Project p = sample_project();
    // Holds a quote, a backslash followed by the letter n, a real newline, the other short
    // escapes, two control bytes without a short escape, DEL, a two-byte character and U+2028. The
    // space after \x7f is needed: without it the compiler would take the letters of "caf" as
    // further hex digits.
    p.name = std::string("q\"b\\n\n\r\t\b\f\x01\x1f\x7f caf\xC3\xA9 \xE2\x80\xA8");
    std::string text = serialize_project(p);
    EXPECT_NE(text.find(R"("name":"q\"b\\n\n\r\t\b\f\u0001\u001f)"
                        "\x7f caf\xC3\xA9 \xE2\x80\xA8\""),
              std::string::npos)
        << text;
    auto back = deserialize_project(json::Value::parse(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, p.name);
}

TEST(ProjectJson, NanLatitudeIsWrittenNullAndThenRefused) {
    Project p = sample_project();
    // JSON has no NaN, so the writer puts null in its place. latitude is a required number for the
    // reader, so such a text can be written but not read back.
    p.latitude = std::numeric_limits<double>::quiet_NaN();
    std::string text = serialize_project(p);
    EXPECT_NE(text.find(R"("latitude":null,)"), std::string::npos);
    auto back = deserialize_project(json::Value::parse(text));
    ASSERT_FALSE(back);
    // The key is present with a null value, so this is a type error and not a missing field.
    EXPECT_EQ(back.error().message, "invalid type: null, expected f64");
}

TEST(ProjectJson, ReaderAcceptsWhatThePartAllows) {
    // Each row edits kProject and then inspects the resulting Project. The checks capture nothing,
    // which is what lets a lambda convert to the plain function pointer in check.
    struct Case {
        const char* name;
        const char* set;
        std::vector<const char*> remove;
        void (*check)(const Project&);
    } cases[] = {
        {"kind missing reads client",
         "{}",
         {"kind"},
         [](const Project& p) { EXPECT_EQ(p.kind, ProjectKind::client); }},
        {"kind prospect",
         R"({"kind":"prospect"})",
         {},
         [](const Project& p) { EXPECT_EQ(p.kind, ProjectKind::prospect); }},
        {"kind one-member object",
         R"({"kind":{"prospect":null}})",
         {},
         [](const Project& p) { EXPECT_EQ(p.kind, ProjectKind::prospect); }},
        {"optionals missing",
         "{}",
         {"address", "last_scan_ranks"},
         [](const Project& p) {
             EXPECT_FALSE(p.address);
             EXPECT_FALSE(p.last_scan_ranks);
         }},
        {"integer spacing reads as double",
         R"({"grid_spacing_meters":500})",
         {},
         [](const Project& p) { EXPECT_EQ(p.grid_spacing_meters, 500.0); }},
        {"ranks with nulls",
         R"({"last_scan_ranks":[3,null,12]})",
         {},
         [](const Project& p) {
             // A failing ASSERT returns from this lambda only, which is enough to protect the
             // dereference on the next line; the loop over the cases goes on.
             ASSERT_TRUE(p.last_scan_ranks);
             EXPECT_EQ(*p.last_scan_ranks, (std::vector<std::optional<std::int32_t>>{3, std::nullopt, 12}));
         }},
        {"unknown keys passed over",
         R"({"Name":5,"businessName":[],"extra":{"x":1}})",
         {},
         [](const Project& p) { EXPECT_EQ(p.name, "Acme"); }},
        {"empty texts and lists",
         R"({"id":"","keywords":[],"address":""})",
         {},
         [](const Project& p) {
             EXPECT_EQ(p.id, "");
             EXPECT_TRUE(p.keywords.empty());
             EXPECT_EQ(p.address, std::optional<std::string>(""));
         }},
        {"i32 limits",
         R"({"grid_size":-2147483648,"last_scan_ranks":[2147483647]})",
         {},
         [](const Project& p) { EXPECT_EQ(p.grid_size, INT32_MIN); }},
    };
    for (const auto& c : cases) {
        // patched looks only at set and remove, so the message slot is left blank here. Removal
        // happens before setting, so a key named in both would end up present.
        auto r = deserialize_project(testing::patched(kProject, {c.name, c.set, c.remove, ""}));
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        c.check(*r);
    }
}

TEST(ProjectJson, ReaderErrors) {
    // The table fixes which error wins. A wrong type is reported before a missing field. Among
    // wrong types the lowest key in byte order comes first: business_name sorts before grid_size
    // and updated_at, hence integer `2`. Among missing fields declaration order decides: with
    // updated_at, id and keywords gone, id is named. For i32, 7.0 and 1e2 are refused as floating
    // point although they are whole, and 2147483648, one past the largest i32, is an invalid value
    // and not an invalid type.
    testing::expect_read_errors(
        kProject,
        {
            {"missing last required", "{}", {"created_at"}, "missing field `created_at`"},
            {"missing in declaration order", "{}", {"updated_at", "id", "keywords"}, "missing field `id`"},
            {"type error wins over missing",
             R"({"latitude":"1"})",
             {"name", "keywords"},
             R"(invalid type: string "1", expected f64)"},
            {"first bad key in byte order",
             R"({"updated_at":1,"business_name":2,"grid_size":"x"})",
             {},
             "invalid type: integer `2`, expected a string"},
            {"camel case key is other",
             R"({"businessName":"x"})",
             {"business_name"},
             "missing field `business_name`"},
            {"null text", R"({"id":null})", {}, "invalid type: null, expected a string"},
            {"number for optional text",
             R"({"address":5})",
             {},
             "invalid type: integer `5`, expected a string"},
            {"null double", R"({"latitude":null})", {}, "invalid type: null, expected f64"},
            {"bool double", R"({"longitude":true})", {}, "invalid type: boolean `true`, expected f64"},
            {"float for i32", R"({"grid_size":7.0})", {}, "invalid type: floating point `7.0`, expected i32"},
            {"exponent for i32",
             R"({"grid_size":1e2})",
             {},
             "invalid type: floating point `100.0`, expected i32"},
            {"fraction for i32",
             R"({"grid_size":5.5})",
             {},
             "invalid type: floating point `5.5`, expected i32"},
            {"string for i32", R"({"grid_size":"7"})", {}, R"(invalid type: string "7", expected i32)"},
            {"i32 too big",
             R"({"grid_size":2147483648})",
             {},
             "invalid value: integer `2147483648`, expected i32"},
            {"i32 too small",
             R"({"grid_size":-2147483649})",
             {},
             "invalid value: integer `-2147483649`, expected i32"},
            {"null list", R"({"keywords":null})", {}, "invalid type: null, expected a sequence"},
            {"object list", R"({"keywords":{}})", {}, "invalid type: map, expected a sequence"},
            {"list element", R"({"keywords":["a",1]})", {}, "invalid type: integer `1`, expected a string"},
            {"ranks not a list",
             R"({"last_scan_ranks":"x"})",
             {},
             R"(invalid type: string "x", expected a sequence)"},
            {"rank float",
             R"({"last_scan_ranks":[1,1.5]})",
             {},
             "invalid type: floating point `1.5`, expected i32"},
            {"rank too big",
             R"({"last_scan_ranks":[4294967296]})",
             {},
             "invalid value: integer `4294967296`, expected i32"},
            {"kind null", R"({"kind":null})", {}, "invalid type: null, expected string or map"},
            {"kind capital",
             R"({"kind":"Prospect"})",
             {},
             "unknown variant `Prospect`, expected `client` or `prospect`"},
            {"kind number", R"({"kind":1})", {}, "invalid type: integer `1`, expected string or map"},
            {"kind list", R"({"kind":["client"]})", {}, "invalid type: sequence, expected string or map"},
            {"kind object value", R"({"kind":{"client":1}})", {}, "invalid type: integer `1`, expected unit"},
            {"kind object unknown",
             R"({"kind":{"other":null}})",
             {},
             "unknown variant `other`, expected `client` or `prospect`"},
            {"kind object size",
             R"({"kind":{"client":null,"prospect":null}})",
             {},
             "invalid value: map, expected map with a single key"},
            {"kind empty object", R"({"kind":{}})", {}, "invalid value: map, expected map with a single key"},
            {"shape unknown",
             R"({"grid_shape":"triangle"})",
             {},
             "unknown variant `triangle`, expected one of `square`, `hexagon`, `circle`"},
            {"shape null", R"({"grid_shape":null})", {}, "invalid type: null, expected string or map"},
        },
        deserialize_project);

    // Covers whole inputs that are neither object nor array. Arrays are left out because the
    // reader takes them as the positional form, tested next.
    testing::expect_whole_errors({{"5", "invalid type: integer `5`, expected struct Project"},
                                  {"-5", "invalid type: integer `-5`, expected struct Project"},
                                  {"2.5", "invalid type: floating point `2.5`, expected struct Project"},
                                  {R"("p")", R"(invalid type: string "p", expected struct Project)"},
                                  {"null", "invalid type: null, expected struct Project"},
                                  {"false", "invalid type: boolean `false`, expected struct Project"}},
                                 deserialize_project);
}

TEST(ProjectJson, PositionalForm) {
    // Holds the first eleven elements, id to last_scan_ranks, and has no closing bracket, so each
    // use appends the rest and closes the array itself.
    const char* head = R"(["p1","Acme","Acme Plumbing",null,40.5,-74.25,["plumber"],7,500,"circle",[1,null])";
    // The three added elements are kind, created_at and updated_at at indexes 11, 12 and 13, which
    // makes the full fourteen.
    auto full = deserialize_project(json::Value::parse(std::string(head) + R"(,"prospect","c","u"])"));
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->grid_shape, GridShape::circle);
    EXPECT_EQ(full->kind, ProjectKind::prospect);
    EXPECT_EQ(full->updated_at, "u");

    // Elements are read in order, so the "x" in the latitude slot is reported before the array is
    // found to be too short. A null for kind is an error here too; only leaving kind out gives the
    // default. The c_str() pointers are valid because the temporary strings live until the end of
    // this whole call; moving the table into a named variable would leave them dangling.
    testing::expect_whole_errors(
        {
            {"[]", "invalid length 0, expected struct Project with 14 elements"},
            {R"(["p1","Acme","B"])", "invalid length 3, expected struct Project with 14 elements"},
            // without kind the next required field is created_at, number 12
            {(std::string(head) + "]").c_str(),
             "invalid length 12, expected struct Project with 14 elements"},
            {(std::string(head) + R"(,"client","c"])").c_str(),
             "invalid length 13, expected struct Project with 14 elements"},
            {(std::string(head) + R"(,"client","c","u",1])").c_str(),
             "invalid length 15, expected fewer elements in array"},
            {(std::string(head) + R"(,null,"c","u"])").c_str(), "invalid type: null, expected string or map"},
            {R"(["p1","Acme","B",null,"x"])", R"(invalid type: string "x", expected f64)"},
        },
        deserialize_project);
}

TEST(ProjectJson, TextReadingReportsDuplicatesWithPosition) {
    std::string text = kProject;
    // Index 1 is just behind the opening brace, so the added name comes first and the sample's own
    // name becomes the duplicate.
    text.insert(1, "\"name\":\"x\",");
    auto r = json::from_text<Project>(text);
    ASSERT_FALSE(r);
    // rfind with start 0 can match only at the beginning, so this is a prefix test. It leaves the
    // column open, which keeps the test independent of the exact place the parser reports.
    EXPECT_EQ(r.error().message.rfind("duplicate field `name` at line 1 column ", 0), 0u)
        << r.error().message;
}

TEST(CreateProjectInputJson, ReaderDefaultsAndErrors) {
    // Holds just the five keys that must be present; the other five may be missing in the object
    // form.
    const char* base =
        R"({"name":"Acme","business_name":"Acme Plumbing","latitude":1,"longitude":2,"keywords":["k"]})";
    auto minimal = deserialize_create_project_input(json::Value::parse(base));
    ASSERT_TRUE(minimal) << minimal.error().message;
    // The values follow declaration order, with the absent address third and the last four left
    // empty. A missing kind or grid_shape stays empty here, whereas Project fills in a default for
    // a missing kind.
    EXPECT_EQ(*minimal,
              (CreateProjectInput{"Acme", "Acme Plumbing", std::nullopt, 1, 2, {"k"}, {}, {}, {}, {}}));

    auto nulls = deserialize_create_project_input(
        testing::patched(base, {"nulls",
                                R"({"grid_shape":null,"kind":null,"grid_size":null,
            "grid_spacing_meters":null,"address":null})",
                                {},
                                ""}));
    ASSERT_TRUE(nulls) << nulls.error().message;
    // An explicit null means the same as a missing key for these five fields. The Project reader
    // is stricter and refuses null for kind and grid_shape.
    EXPECT_EQ(*nulls, *minimal);

    auto full = deserialize_create_project_input(testing::patched(
        base, {"full",
               R"({"grid_shape":"hexagon","kind":"prospect","grid_size":9,"grid_spacing_meters":250})",
               {},
               ""}));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->grid_shape, GridShape::hexagon);
    EXPECT_EQ(full->kind, ProjectKind::prospect);
    EXPECT_EQ(full->grid_size, 9);
    // The text has the integer 250, which the reader accepts for a double field, while 9.0 for the
    // integer grid_size is refused in the table below.
    EXPECT_EQ(full->grid_spacing_meters, 250.0);

    // The same precedence holds as for Project: the bad latitude is reported although name and
    // keywords are missing too.
    testing::expect_read_errors(
        base,
        {
            {"missing name before keywords", "{}", {"name", "keywords"}, "missing field `name`"},
            {"type error first",
             R"({"latitude":"1"})",
             {"name", "keywords"},
             R"(invalid type: string "1", expected f64)"},
            {"shape unknown",
             R"({"grid_shape":"triangle"})",
             {},
             "unknown variant `triangle`, expected one of `square`, `hexagon`, `circle`"},
            {"kind unknown",
             R"({"kind":"Client"})",
             {},
             "unknown variant `Client`, expected `client` or `prospect`"},
            {"grid size float",
             R"({"grid_size":9.0})",
             {},
             "invalid type: floating point `9.0`, expected i32"},
        },
        deserialize_create_project_input);

    // Nine elements, ending with grid_shape at index 8; the two nulls before it fill the slots of
    // grid size and spacing.
    const char* head = R"(["n","b",null,1,2,["k"],null,null,"circle")";
    auto nine = deserialize_create_project_input(json::Value::parse(std::string(head) + "]"));
    ASSERT_TRUE(nine) << nine.error().message;
    EXPECT_FALSE(nine->kind);
    EXPECT_EQ(nine->grid_shape, GridShape::circle);
    // In the positional form only the last element, kind, can be dropped. Eight elements fail for
    // want of grid_shape, although the object form may omit that key.
    testing::expect_whole_errors(
        {
            {R"(["n","b",null,1,2,["k"],null,null])",
             "invalid length 8, expected struct CreateProjectInput with 10 elements"},
            {(std::string(head) + R"(,"client",1])").c_str(),
             "invalid length 11, expected fewer elements in array"},
            {"{}", "missing field `name`"},
            {"7", "invalid type: integer `7`, expected struct CreateProjectInput"},
        },
        deserialize_create_project_input);
}

TEST(ProjectJson, FieldIdsMatchKeysByteForByte) {
    // Ids are zero-based and equal the element's index in the positional form: last_scan_ranks is
    // the eleventh element, so its id is 10.
    EXPECT_EQ(project_field_id("id"), 0u);
    EXPECT_EQ(project_field_id("last_scan_ranks"), 10u);
    EXPECT_EQ(project_field_id("updated_at"), 13u);
    EXPECT_EQ(create_project_field_id("name"), 0u);
    EXPECT_EQ(create_project_field_id("kind"), 9u);
    // Near misses must give no id, so there is no case folding, no trimming and no camel case
    // alias.
    for (const char* other : {"", "Id", "ID", " id", "id ", "businessName", "gridSize"})
        EXPECT_EQ(project_field_id(other), std::nullopt) << other;
    // Each type has its own numbering and key set: id 0 is "id" for Project but "name" for the
    // create input, so ids of one must not be used with the other.
    EXPECT_EQ(create_project_field_id("id"), std::nullopt);
    EXPECT_EQ(create_project_field_id("updated_at"), std::nullopt);
}

}  // namespace
}  // namespace korvessa::models
