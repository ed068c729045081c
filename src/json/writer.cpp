#include "json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "util/text.hpp"

namespace korvessa::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

DecimalDigits shortest_digits(double v) {
    // to_chars gives the shortest round-trip form as d[.ddd]e±X.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    DecimalDigits d;
    if (!sci.empty() && sci.front() == '-') {
        d.negative = true;
        sci.remove_prefix(1);
    }
    auto epos = sci.find('e');
    std::string_view exp10 = sci.substr(epos + 1);
    if (!exp10.empty() && exp10.front() == '+') exp10.remove_prefix(1);  // from_chars takes no '+'
    if (std::from_chars(exp10.data(), exp10.data() + exp10.size(), d.exponent).ec != std::errc())
        d.exponent = 0;
    for (char c : sci.substr(0, epos))
        if (c != '.') d.digits += c;
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

void append_plain(std::string& out, const DecimalDigits& d) {
    if (d.negative) out += '-';
    if (d.exponent >= 0) {
        auto int_len = static_cast<std::size_t>(d.exponent) + 1;
        if (d.digits.size() <= int_len) {
            out += d.digits;
            out.append(int_len - d.digits.size(), '0');
            out += ".0";
        } else {
            out.append(d.digits, 0, int_len);
            out += '.';
            out.append(d.digits, int_len, std::string::npos);
        }
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    }
}

void append_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    const DecimalDigits d = shortest_digits(v);
    if (d.exponent >= -5 && d.exponent <= 15) {
        append_plain(out, d);
        return;
    }
    if (d.negative) out += '-';
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1, std::string::npos);
    }
    out += 'e';
    out += d.exponent < 0 ? '-' : '+';
    out += std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
}

std::string format_double(double v) {
    std::string s;
    append_double(s, v);
    return s;
}

namespace {

// Bytes that need an escape: the quote, the backslash and the controls.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The escape's length for one byte (1 for a plain byte).
std::size_t escaped_length(unsigned char c) {
    if (!needs_escape(c)) return 1;
    switch (c) {
    case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': return 2;
    default: return 6;
    }
}

// Reserves the exact size first, then copies runs of plain bytes whole: a
// large text is written once into its final place.
void append_escaped(std::string& out, std::string_view s) {
    std::size_t size = 2;
    for (unsigned char c : s) size += escaped_length(c);
    out.reserve(out.size() + size);
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    out += '"';
}

bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void append_scalar(std::string& out, const Value& v) {
    switch (v.type()) {
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Value::value_t::number_float: append_double(out, v.get<double>()); break;
    case Value::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
    default: out += "null"; break;  // null, discarded, binary
    }
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
    // Text from outside may hold bytes that are not UTF-8; JSON text must
    // not, so each ill-formed sequence becomes U+FFFD.
    if (all_ascii(s) || util::is_valid_utf8(s)) {
        append_escaped(out, s);
        return;
    }
    append_escaped(out, util::to_valid_utf8(s));
}

void append_value(std::string& out, const Value& v) {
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
            append_string(out, *step.key);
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
            append_scalar(out, value);
        }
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
