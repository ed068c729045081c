#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvessa::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits in scientific form: d[.ddd]e±X.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    auto epos = sci.find('e');
    std::string_view mantissa = sci.substr(0, epos);
    int exponent = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    // Drop trailing zeros ("0" stays for zero).
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    if (negative) out += '-';
    if (exponent >= -5 && exponent <= 15) {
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
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
}

std::string format_double(double v) {
    std::string s;
    append_double(s, v);
    return s;
}

void append_string(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void append_value(std::string& out, const Value& v) {
    switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Value::value_t::number_float: append_double(out, v.get<double>()); break;
    case Value::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            append_value(out, e);
        }
        out += ']';
        break;
    }
    case Value::value_t::object: {
        // nlohmann's object is a std::map: iteration is byte order of keys.
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            append_string(out, it.key());
            out += ':';
            append_value(out, it.value());
        }
        out += '}';
        break;
    }
    case Value::value_t::binary: out += "null"; break;
    }
}

std::string dump(const Value& v) {
    std::string s;
    append_value(s, v);
    return s;
}

void Writer::integer(std::int64_t v) { out_ += std::to_string(v); }
void Writer::uinteger(std::uint64_t v) { out_ += std::to_string(v); }

void Writer::key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    append_string(out_, k);
    out_ += ':';
}

void Writer::element() {
    if (!first_) out_ += ',';
    first_ = false;
}

}  // namespace korvessa::json
