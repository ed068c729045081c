/*
 * Builds the wording of the errors that the JSON readers return. describe turns a parsed node into
 * a short phrase, the invalid_* helpers join that phrase or a length with what was expected, and
 * error_at adds the position when the context says the input was text. Nothing here keeps state;
 * the caller supplies the position.
 */
#include "json/codec.hpp"

#include <cmath>

namespace korvessa::json {

std::string describe_float(double d) {
    // NaN and the infinities have no digits, so they are answered before shortest_digits runs.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Always written plainly, a whole number with ".0".
    std::string out;
    append_plain(out, shortest_digits(d));
    return out;
}

namespace {
// The text as an error message quotes it: quotes, backslashes and control
// characters escaped, so a hostile value cannot forge the rest of the message.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Taken as unsigned char, bytes of 0x80 and above stay clear of the c < 0x20 test and pass
    // through unchanged, so UTF-8 text is kept.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u{";
                if (c >= 0x10) out += hex[c >> 4];
                out += hex[c & 0xf];
                out += '}';
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}
}  // namespace

std::string describe(const Node& n) {
    switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return n.b ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Int: return "integer `" + std::to_string(n.i) + "`";
    case Node::Kind::UInt: return "integer `" + std::to_string(n.u) + "`";
    case Node::Kind::Float: return "floating point `" + describe_float(n.d) + "`";
    case Node::Kind::String: return "string " + quoted(n.s);
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
    }
    return "null";
}

Error error_at(std::string message, Position p, const ReadContext& ctx) {
    // Input from a value tree has no line or column, so its messages end without one.
    if (ctx.text) return Error(with_position(std::move(message), p));
    return Error(std::move(message));
}

Error invalid_type(const Node& n, std::string_view expected, const ReadContext& ctx) {
    return error_at("invalid type: " + describe(n) + ", expected " + std::string(expected), n.end, ctx);
}

Error invalid_value(const Node& n, std::string_view expected, const ReadContext& ctx) {
    return error_at("invalid value: " + describe(n) + ", expected " + std::string(expected), n.end, ctx);
}

Error invalid_length(std::size_t len, std::string_view expected, Position p, const ReadContext& ctx) {
    return error_at("invalid length " + std::to_string(len) + ", expected " + std::string(expected), p, ctx);
}

std::string one_of(const std::string_view* names, std::size_t count) {
    // Hides the escaping function above: names get backticks and are copied as they are. With a
    // count of zero, names is not read and may be null.
    auto quoted = [](std::string_view s) { return "`" + std::string(s) + "`"; };
    if (count == 0) return "there are no variants";
    if (count == 1) return quoted(names[0]);
    if (count == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

}  // namespace korvessa::json
