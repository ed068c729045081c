#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "util/text.hpp"

namespace korvessa::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Shortest round-trip digits in a fixed buffer: a double never needs more
// than 17.
struct Digits {
    bool negative = false;
    char digits[24];
    std::size_t count = 0;
    int exponent = 0;
};

Digits digits_of(double v) {
    // to_chars gives the shortest round-trip form as d[.ddd]e±X.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    Digits d;
    if (p < end && *p == '-') {
        d.negative = true;
        ++p;
    }
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.' && d.count < sizeof d.digits) d.digits[d.count++] = *p;
    if (p < end) ++p;                       // 'e'
    if (p < end && *p == '+') ++p;          // from_chars takes no '+'
    if (std::from_chars(p, end, d.exponent).ec != std::errc()) d.exponent = 0;
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
    return d;
}

void append_plain_digits(std::string& out, bool negative, std::string_view digits, int exponent) {
    if (negative) out += '-';
    if (exponent >= 0) {
        auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits.substr(0, int_len));
            out += '.';
            out.append(digits.substr(int_len));
        }
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
}

}  // namespace

DecimalDigits shortest_digits(double v) {
    const Digits d = digits_of(v);
    return DecimalDigits{d.negative, std::string(d.digits, d.count), d.exponent};
}

void append_plain(std::string& out, const DecimalDigits& d) {
    append_plain_digits(out, d.negative, d.digits, d.exponent);
}

void append_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    const Digits d = digits_of(v);
    const std::string_view digits(d.digits, d.count);
    if (d.exponent >= -5 && d.exponent <= 15) {
        append_plain_digits(out, d.negative, digits, d.exponent);
        return;
    }
    if (d.negative) out += '-';
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits.substr(1));
    }
    out += 'e';
    out += d.exponent < 0 ? '-' : '+';
    char buf[8];
    auto res = std::to_chars(buf, buf + sizeof buf, d.exponent < 0 ? -d.exponent : d.exponent);
    out.append(buf, res.ptr);
}

std::string format_double(double v) {
    std::string s;
    append_double(s, v);
    return s;
}

namespace {

// Bytes that need an escape: the quote, the backslash and the controls.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The bytes that keep a string off the plain path: those that need an
// escape, and those beyond ASCII (their UTF-8 must be checked).
constexpr auto kSpecial = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = needs_escape(static_cast<unsigned char>(c)) || c >= 0x80;
    return t;
}();

bool all_plain(std::string_view s) {
    for (char c : s)
        if (kSpecial[static_cast<unsigned char>(c)]) return false;
    return true;
}

// One level escapes a byte as JSON does; two levels escape that escape
// again, as the text appears inside a JSON string that holds JSON text.
template <int Levels>
constexpr std::string_view kQuote = Levels == 1 ? "\"" : "\\\"";

// The escape's length for one byte (1 for a plain byte).
template <int Levels>
std::size_t escaped_length(unsigned char c) {
    if (!needs_escape(c)) return 1;
    switch (c) {
    case '"': case '\\': return Levels == 1 ? 2 : 4;
    case '\b': case '\f': case '\n': case '\r': case '\t': return Levels == 1 ? 2 : 3;
    default: return Levels == 1 ? 6 : 7;
    }
}

// A text this long gets its exact escaped size reserved before it is
// written; shorter ones are not worth the extra pass.
constexpr std::size_t kCountedEscapeBytes = 512;

// Copies runs of plain bytes whole, after reserving the exact size of a
// large text: it is written once into its final place.
template <int Levels>
void append_escaped(std::string& out, std::string_view s, bool quoted) {
    if (s.size() >= kCountedEscapeBytes) {
        std::size_t size = quoted ? 2 * kQuote<Levels>.size() : 0;
        for (unsigned char c : s) size += escaped_length<Levels>(c);
        out.reserve(out.size() + size);
    }
    if (quoted) out += kQuote<Levels>;
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        // The escape's backslash, itself escaped at the second level.
        out += Levels == 1 ? "\\" : "\\\\";
        switch (c) {
        case '"': out += kQuote<Levels>; break;
        case '\\': out += Levels == 1 ? "\\" : "\\\\"; break;
        case '\b': out += 'b'; break;
        case '\f': out += 'f'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
            out += "u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    if (quoted) out += kQuote<Levels>;
}

// A JSON string literal; with two levels, as it appears inside another.
// Text from outside may hold bytes that are not UTF-8; JSON text must not,
// so each ill-formed sequence becomes U+FFFD.
template <int Levels>
void append_literal(std::string& out, std::string_view s) {
    if (all_plain(s)) {
        out += kQuote<Levels>;
        out += s;
        out += kQuote<Levels>;
        return;
    }
    if (util::is_valid_utf8(s)) {
        append_escaped<Levels>(out, s, true);
        return;
    }
    append_escaped<Levels>(out, util::to_valid_utf8(s), true);
}

void append_literal(std::string& out, std::string_view s, Embedding embedding) {
    if (embedding == Embedding::string)
        append_literal<2>(out, s);
    else
        append_literal<1>(out, s);
}

void append_integer(std::string& out, std::int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void append_unsigned(std::string& out, std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void append_scalar(std::string& out, const Value& v, Embedding embedding) {
    switch (v.type()) {
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: append_integer(out, v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: append_unsigned(out, v.get<std::uint64_t>()); break;
    case Value::value_t::number_float: append_double(out, v.get<double>()); break;
    case Value::value_t::string: append_literal(out, v.get_ref<const std::string&>(), embedding); break;
    default: out += "null"; break;  // null, discarded, binary
    }
}

}  // namespace

void append_string(std::string& out, std::string_view s) { append_literal<1>(out, s); }

void append_string_content(std::string& out, std::string_view s) {
    if (all_plain(s)) {
        out += s;
        return;
    }
    append_escaped<1>(out, s, false);
}

void append_value(std::string& out, const Value& v, Embedding embedding) {
    // A worklist of what is still to write: values, and the separators and
    // closing brackets between them (outside values nest without limit).
    struct Step {
        const Value* value = nullptr;  // null: write `text`
        const std::string* key = nullptr;
        const char* text = nullptr;
    };
    std::vector<Step> steps{{&v, nullptr, nullptr}};
    while (!steps.empty()) {
        const Step step = steps.back();
        steps.pop_back();
        if (step.value == nullptr) {
            out += step.text;
            continue;
        }
        if (step.key != nullptr) {
            append_literal(out, *step.key, embedding);
            out += ':';
        }
        const Value& value = *step.value;
        if (value.is_array()) {
            out += '[';
            steps.push_back({nullptr, nullptr, "]"});
            for (std::size_t k = value.size(); k > 0; --k) {
                steps.push_back({&value[k - 1], nullptr, nullptr});
                if (k > 1) steps.push_back({nullptr, nullptr, ","});
            }
        } else if (value.is_object()) {
            // nlohmann's object is a std::map: iteration is byte order of keys.
            const auto& members = value.get_ref<const Value::object_t&>();
            out += '{';
            steps.push_back({nullptr, nullptr, "}"});
            std::size_t k = members.size();
            for (auto it = members.rbegin(); it != members.rend(); ++it, --k) {
                steps.push_back({&it->second, &it->first, nullptr});
                if (k > 1) steps.push_back({nullptr, nullptr, ","});
            }
        } else {
            append_scalar(out, value, embedding);
        }
    }
}

std::string dump(const Value& v) {
    std::string s;
    append_value(s, v);
    return s;
}

void Writer::integer(std::int64_t v) { append_integer(out_, v); }
void Writer::uinteger(std::uint64_t v) { append_unsigned(out_, v); }

void Writer::string(std::string_view s) { append_literal(out_, s, embedding()); }

void Writer::raw(std::string_view s) {
    if (in_string_)
        append_string_content(out_, s);
    else
        out_ += s;
}

void Writer::key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    append_literal(out_, k, embedding());
    out_ += ':';
}

void Writer::element() {
    if (!first_) out_ += ',';
    first_ = false;
}

}  // namespace korvessa::json
