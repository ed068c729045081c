#include "json/codec.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace korvessa::json {

std::string describe_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Shortest round-trip digits, always written plainly, a whole number with ".0".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto epos = sci.find('e');
    int exponent = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (exponent >= 0) {
        auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, int_len);
            out += '.';
            out.append(digits, int_len, std::string::npos);
        }
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::string describe(const Node& n) {
    switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return n.b ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Int: return "integer `" + std::to_string(n.i) + "`";
    case Node::Kind::UInt: return "integer `" + std::to_string(n.u) + "`";
    case Node::Kind::Float: return "floating point `" + describe_float(n.d) + "`";
    case Node::Kind::String: return "string \"" + n.s + "\"";
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
    }
    return "null";
}

Error error_at(std::string message, Position p, const ReadContext& ctx) {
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
