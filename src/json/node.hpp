#pragma once
// A parsed JSON document that keeps what the strict readers need: member
// order and repeated keys as written, integer/float distinction, and the
// line and column where each value ends (for " at line {} column {}").
#include "json/writer.hpp"
#include "util/error.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvessa::json {

struct Position {
    std::uint32_t line = 0;    // 1-based; 0 means "no position" (value-tree input)
    std::uint32_t column = 0;
};

struct Node {
    enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
    struct Member;

    Kind kind = Kind::Null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0.0;
    std::string s;
    std::vector<Node> items;
    std::vector<Member> members;
    Position end;  // just after the value's last character

    // Copying and destroying walk the tree with a worklist: a tree converted
    // from a value may be nested as deeply as that value.
    Node() = default;
    Node(const Node& other);
    Node(Node&&) noexcept = default;
    Node& operator=(const Node& other);
    Node& operator=(Node&&) noexcept = default;
    ~Node();

    bool is_null() const { return kind == Kind::Null; }
    bool is_number() const { return kind == Kind::Int || kind == Kind::UInt || kind == Kind::Float; }
};

struct Node::Member {
    std::string key;
    Position key_end;
    Node value;
};

// Arrays and objects nest at most this deep in parsed text.
inline constexpr int kMaxDepth = 128;

// What one parse of outside text may build. A tree costs about 120 bytes a
// value (more in nlohmann's form), so an answer of nothing but empty arrays
// or zeros would cost sixty times its size: readers of outside data bound
// the number of values to what their real answers hold.
struct ParseLimits {
    std::size_t max_values = std::numeric_limits<std::size_t>::max();  // scalars and containers alike
    int max_depth = kMaxDepth;
};

// Error::code of a parse refused by its limits; the message names the limit:
// "more than 10000 JSON values", "nested more than 32 levels deep".
inline constexpr int kParseLimitExceeded = 1;

// Parses one JSON text (whitespace around it allowed). Errors carry the
// reader's message with " at line {} column {}".
Result<Node> parse_text(std::string_view text);
// The same within `limits`: building stops at the first value past them.
Result<Node> parse_text(std::string_view text, const ParseLimits& limits);

// Converts a value tree; object members come in ascending byte order of keys.
// Iterative: any depth.
Node from_value(const Value& v);

// Converts back to a value tree (later duplicate keys win). Iterative.
Value to_value(const Node& n);

// Parses text to a value tree with the strict parser's errors.
Result<Value> parse_value(std::string_view text);
Result<Value> parse_value(std::string_view text, const ParseLimits& limits);

// The most values a request body may hold (far beyond any real tool call;
// the tree of that many costs a few MiB whatever the body's size).
inline constexpr std::size_t kMaxBodyValues = 100'000;

// Parses a request body as nlohmann's reader does, but gives a discarded
// value (as for text that is not JSON) when arrays and objects nest deeper
// than kMaxDepth or it holds more than `max_values` values; both are
// counted before any tree is built.
Value parse_body(std::string_view text, std::size_t max_values = kMaxBodyValues);

// The bound a body passes, as parse_body judges it ("nested more than 128
// levels deep", "more than 100000 JSON values"), or nothing.
std::optional<std::string> body_bounds_refusal(std::string_view text, std::size_t max_values = kMaxBodyValues);

// The number of values in a JSON text, counted without building anything
// (exact for valid JSON; for other text a figure the parse then refuses).
std::size_t count_json_values(std::string_view text);

std::string with_position(std::string message, Position p);

}  // namespace korvessa::json
