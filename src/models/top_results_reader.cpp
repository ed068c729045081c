#include "models/top_results_reader.hpp"

#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace korvessa::models {

namespace {

// One scalar member value as the tree reader would see it.
struct DirectScalar {
    enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String } kind = Kind::Null;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0.0;
};

// Reads where the tree reader agrees for sure; false means "not sure": the
// caller reads the text the slow way, whatever the reason.
class DirectListReader {
public:
    DirectListReader(std::string_view t, unsigned fields) : t_(t), fields_(fields) {}

    // nullopt: not sure. An empty list can also be the answer for a list the
    // tree reader refuses on its fields (it gives the empty list too).
    std::optional<std::vector<TopResult>> read() {
        std::vector<TopResult> list;
        ws();
        if (!eat('[')) return std::nullopt;
        ws();
        bool refused = false;  // a field of the wrong type: the answer is the empty list
        if (!eat(']')) {
            for (;;) {
                ws();
                if (at_end()) return std::nullopt;
                TopResult r;
                if (t_[i_] == '"') {
                    ++i_;
                    if (!string(r.name)) return std::nullopt;
                } else if (t_[i_] == '{') {
                    ++i_;
                    bool ok = true;
                    if (!business(r, ok)) return std::nullopt;
                    if (!ok) refused = true;
                } else {
                    // A number, literal or array as an item: the tree reader
                    // gives the empty list when the text reads at all.
                    return std::nullopt;
                }
                if (!refused) list.push_back(std::move(r));
                ws();
                if (eat(',')) continue;
                if (eat(']')) break;
                return std::nullopt;
            }
        }
        ws();
        if (!at_end()) return std::nullopt;
        if (refused) list.clear();
        return list;
    }

private:
    bool at_end() const { return i_ >= t_.size(); }
    bool eat(char c) {
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void ws() {
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++i_;
        }
    }

    // After the opening quote. Plain runs are copied whole; \u escapes,
    // control characters and bytes that are not well-formed UTF-8 give up.
    bool string(std::string& out) { return string_into(&out); }
    // Without a place to put it: only checked.
    bool skip_string() { return string_into(nullptr); }

    bool string_into(std::string* out) {
        if (out) out->clear();
        for (;;) {
            std::size_t run = plain_run_end(i_);
            while (run < t_.size()) {
                const auto c = static_cast<unsigned char>(t_[run]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++run;
            }
            if (out) out->append(t_.data() + i_, run - i_);
            i_ = run;
            if (at_end()) return false;
            const auto c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!utf8(out)) return false;
                continue;
            }
            if (!out) {
                // A backslash, only checked.
                if (i_ + 1 >= t_.size()) return false;
                const char e = t_[i_ + 1];
                i_ += 2;
                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                    return false;
                continue;
            }
            std::string& o = *out;
            // A backslash.
            if (i_ + 1 >= t_.size()) return false;
            const char e = t_[i_ + 1];
            i_ += 2;
            switch (e) {
            case '"': o += '"'; break;
            case '\\': o += '\\'; break;
            case '/': o += '/'; break;
            case 'b': o += '\b'; break;
            case 'f': o += '\f'; break;
            case 'n': o += '\n'; break;
            case 'r': o += '\r'; break;
            case 't': o += '\t'; break;
            default: return false;
            }
        }
    }

    // Past the plain ASCII bytes from `i` (none of '"', '\\', a control
    // character or a byte from 0x80), eight at a time; the byte loop after it
    // finds the exact end.
    std::size_t plain_run_end(std::size_t i) const {
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        while (i + 8 <= t_.size()) {
            std::uint64_t x;
            std::memcpy(&x, t_.data() + i, 8);
            const std::uint64_t quote = x ^ (ones * '"'), slash = x ^ (ones * '\\');
            // A zero byte in quote or slash, a byte below 0x20, or a high bit.
            const std::uint64_t special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) |
                                          (x - ones * 0x20) | x;
            if (special & highs) break;
            i += 8;
        }
        return i;
    }

    // The tree reader's check of one UTF-8 sequence.
    bool utf8(std::string* out) {
        const auto b0 = static_cast<unsigned char>(t_[i_]);
        int len;
        std::uint32_t cp;
        if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
        else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
        else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
        else return false;
        if (i_ + static_cast<std::size_t>(len) > t_.size()) return false;
        for (int k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(t_[i_ + static_cast<std::size_t>(k)]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (out) out->append(t_.substr(i_, static_cast<std::size_t>(len)));
        i_ += static_cast<std::size_t>(len);
        return true;
    }

    bool digits() {
        const std::size_t start = i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        return i_ > start;
    }

    // The tree reader's number grammar and kinds; a number it would turn
    // into a double from an integer too long, or refuse, gives up.
    bool number(DirectScalar& v) {
        const std::size_t start = i_;
        const bool negative = eat('-');
        if (at_end()) return false;
        if (t_[i_] == '0') {
            ++i_;
            if (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') return false;
        } else if (!digits()) {
            return false;
        }
        bool is_float = false;
        if (eat('.')) {
            is_float = true;
            if (!digits()) return false;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            is_float = true;
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (!digits()) return false;
        }
        const char* first = t_.data() + start;
        const char* last = t_.data() + i_;
        if (!is_float) {
            if (negative) {
                auto [p, ec] = std::from_chars(first, last, v.i);
                if (ec != std::errc() || p != last) return false;
                v.kind = DirectScalar::Kind::Int;
            } else {
                auto [p, ec] = std::from_chars(first, last, v.u);
                if (ec != std::errc() || p != last) return false;
                v.kind = DirectScalar::Kind::UInt;
            }
            return true;
        }
        auto [p, ec] = std::from_chars(first, last, v.d);
        if (ec != std::errc() || p != last || !std::isfinite(v.d)) return false;
        v.kind = DirectScalar::Kind::Float;
        return true;
    }

    bool literal(std::string_view word) {
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // A scalar value into `v` (and its text into `s` for a string, when
    // `keep`).
    bool scalar(DirectScalar& v, std::string& s, bool keep) {
        if (at_end()) return false;
        const char c = t_[i_];
        if (c == '"') {
            ++i_;
            v.kind = DirectScalar::Kind::String;
            return keep ? string(s) : skip_string();
        }
        if (c == 'n') {
            v.kind = DirectScalar::Kind::Null;
            return literal("null");
        }
        if (c == 't' || c == 'f') {
            v.kind = DirectScalar::Kind::Bool;
            return literal(c == 't' ? "true" : "false");
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number(v);
        return false;  // nested, or not JSON
    }

    static constexpr unsigned kName = 1u << 31;
    struct Field {
        enum class Kind : std::uint8_t { Text, Number, Count } kind = Kind::Text;
        unsigned bit = 0;  // 0: not a field of a business
    };
    static Field field_of(std::string_view key) {
        using K = Field::Kind;
        if (key == "name") return {K::Text, kName};
        if (key == "rating") return {K::Number, kTopRating};
        if (key == "review_count") return {K::Count, kTopReviewCount};
        if (key == "place_id") return {K::Text, kTopPlaceId};
        if (key == "place_url") return {K::Text, kTopPlaceUrl};
        if (key == "domain") return {K::Text, kTopDomain};
        if (key == "address") return {K::Text, kTopAddress};
        if (key == "latitude" || key == "longitude") return {K::Number, kTopPosition};
        if (key == "category") return {K::Text, kTopCategory};
        return {};
    }
    static bool fits_i32(const DirectScalar& v) {
        std::optional<std::int32_t> ignored;
        return opt_i32(v, ignored);
    }

    static bool opt_double(const DirectScalar& v, std::optional<double>& out) {
        switch (v.kind) {
        case DirectScalar::Kind::Null: out.reset(); return true;
        case DirectScalar::Kind::Float: out = v.d; return true;
        case DirectScalar::Kind::Int: out = static_cast<double>(v.i); return true;
        case DirectScalar::Kind::UInt: out = static_cast<double>(v.u); return true;
        default: return false;
        }
    }
    static bool opt_text(const DirectScalar& v, std::string& s, std::optional<std::string>& out) {
        if (v.kind == DirectScalar::Kind::Null) {
            out.reset();
            return true;
        }
        if (v.kind != DirectScalar::Kind::String) return false;
        out = std::move(s);
        return true;
    }
    static bool opt_i32(const DirectScalar& v, std::optional<std::int32_t>& out) {
        if (v.kind == DirectScalar::Kind::Null) {
            out.reset();
            return true;
        }
        if (v.kind == DirectScalar::Kind::Int && v.i >= INT32_MIN) {
            out = static_cast<std::int32_t>(v.i);
            return true;
        }
        if (v.kind == DirectScalar::Kind::UInt && v.u <= INT32_MAX) {
            out = static_cast<std::int32_t>(v.u);
            return true;
        }
        return false;
    }

    // After "{": the members into `r`, as the tree reader's business reader
    // takes them (text order, a later repeat wins); `ok` false when a field
    // has the wrong type or the name is missing.
    bool business(TopResult& r, bool& ok) {
        bool has_name = false;
        ws();
        if (eat('}')) {
            ok = false;
            return true;
        }
        std::string key, text;
        for (;;) {
            ws();
            if (!eat('"') || !string(key)) return false;
            ws();
            if (!eat(':')) return false;
            ws();
            // Which field, and whether it is kept.
            const Field f = field_of(key);
            const bool keep = f.bit == kName || (f.bit != 0 && (fields_ & f.bit) != 0);
            DirectScalar v;
            text.clear();
            if (!scalar(v, text, keep)) return false;
            if (ok && f.bit != 0) {
                bool fits = true;
                if (f.bit == kName) {
                    fits = v.kind == DirectScalar::Kind::String;
                    if (fits) {
                        r.name = std::move(text);
                        has_name = true;
                    }
                } else if (!keep) {
                    // Checked only: a wrong type still empties the list.
                    using K = DirectScalar::Kind;
                    switch (f.kind) {
                    case Field::Kind::Text: fits = v.kind == K::Null || v.kind == K::String; break;
                    case Field::Kind::Number:
                        fits = v.kind == K::Null || v.kind == K::Float || v.kind == K::Int || v.kind == K::UInt;
                        break;
                    case Field::Kind::Count: fits = fits_i32(v); break;
                    }
                } else if (key == "rating") fits = opt_double(v, r.rating);
                else if (key == "review_count") fits = opt_i32(v, r.review_count);
                else if (key == "place_id") fits = opt_text(v, text, r.place_id);
                else if (key == "place_url") fits = opt_text(v, text, r.place_url);
                else if (key == "domain") fits = opt_text(v, text, r.domain);
                else if (key == "address") fits = opt_text(v, text, r.address);
                else if (key == "latitude") fits = opt_double(v, r.latitude);
                else if (key == "longitude") fits = opt_double(v, r.longitude);
                else if (key == "category") fits = opt_text(v, text, r.category);
                if (!fits) ok = false;
            }
            ws();
            if (eat(',')) continue;
            if (eat('}')) break;
            return false;
        }
        if (!has_name) ok = false;
        return true;
    }

    std::string_view t_;
    unsigned fields_;
    std::size_t i_ = 0;
};

}  // namespace

std::optional<std::vector<TopResult>> read_top_results_direct(std::string_view text, unsigned fields) {
    return DirectListReader(text, fields).read();
}

std::vector<TopResult> parse_top_results_fields(std::string_view text, unsigned fields) {
    if (auto list = read_top_results_direct(text, fields)) return std::move(*list);
    auto list = parse_top_results_by_tree(text);
    for (auto& r : list) {
        if (!(fields & kTopRating)) r.rating.reset();
        if (!(fields & kTopReviewCount)) r.review_count.reset();
        if (!(fields & kTopPlaceId)) r.place_id.reset();
        if (!(fields & kTopPlaceUrl)) r.place_url.reset();
        if (!(fields & kTopDomain)) r.domain.reset();
        if (!(fields & kTopAddress)) r.address.reset();
        if (!(fields & kTopPosition)) r.latitude.reset(), r.longitude.reset();
        if (!(fields & kTopCategory)) r.category.reset();
    }
    return list;
}

}  // namespace korvessa::models
