// The two small report operations the writing tools share: the contact
// defaults value and the check for agent-written free text.
#include "reports/agent/report_defaults.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.hpp"
#include "reports/agent/text_rules.hpp"

namespace korvessa::reports {
namespace {

// Unset settings stay in the value as nulls, so the reader finds the same three keys whatever is
// configured.
TEST(ReportDefaults, EachSettingOrNull) {
    models::AppSettings settings;
    EXPECT_EQ(json::dump(report_defaults(settings)), R"({"contact":{"name":null,"phone":null,"url":null}})");
    settings.report_contact_phone = "555";
    settings.report_contact_url = "https://a.example/";
    EXPECT_EQ(json::dump(report_defaults(settings)),
              R"({"contact":{"name":null,"phone":"555","url":"https://a.example/"}})");
}

// Checks that length is counted in characters: 300 euro signs take 900 bytes and still fit a
// maximum of 300.
TEST(TextCheck, ControlCharactersFirstThenLengthInCharacters) {
    std::string three_byte_300;
    for (int i = 0; i < 300; ++i) three_byte_300 += "\u20ac";
    struct Case {
        std::string text;
        std::size_t max;
        std::optional<std::string> error;
    };
    // Line feeds pass but tabs do not, which is stricter than the rules for extras. U+0085 is a
    // control character, while its near neighbour U+00A0 is accepted. The tab before 400 letters
    // breaks both rules and gets the control message. Blanks count: " untrimmed " is 11 characters
    // against 10, though the bare word has 9.
    const std::vector<Case> cases = {
        {std::string(300, 'a'), 300, std::nullopt},
        {std::string(301, 'a'), 300, "method is longer than 300 characters"},
        {three_byte_300, 300, std::nullopt},
        {"line\nfeed", 300, std::nullopt},
        {"no\u00a0break", 300, std::nullopt},
        {"tab\there", 300, "method contains control characters"},
        {"carriage\rreturn", 300, "method contains control characters"},
        {"c1\u0085control", 300, "method contains control characters"},
        {"del\x7f", 300, "method contains control characters"},
        {"\t" + std::string(400, 'a'), 300, "method contains control characters"},
        {" untrimmed ", 10, "method is longer than 10 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(validate_text_field("method", c.text, c.max), c.error);
    }
}

}  // namespace
}  // namespace korvessa::reports
