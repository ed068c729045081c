/*
 * Parses JSON text into a Node tree and converts between Node and nlohmann's Value. Parser is a
 * recursive descent over a string view; its one cursor only moves forward and keeps line and
 * column, so the end positions in nodes and the columns in errors come from the same counters.
 * Copying, destroying and converting trees use worklists instead of recursion, so their call depth
 * does not grow with nesting. The body functions at the end scan the raw text for depth and value
 * count before a parse builds anything.
 */
#include "json/node.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace korvessa::json {

std::string with_position(std::string message, Position p) {
    if (p.line == 0) return message;
    message += " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
    return message;
}

namespace {

class Parser {
public:
    // limits_ keeps the defaults of ParseLimits and bounded_ stays false, which changes the
    // wording of a depth error.
    explicit Parser(std::string_view text) : t_(text) {}
    Parser(std::string_view text, const ParseLimits& limits) : t_(text), limits_(limits), bounded_(true) {}

    Result<Node> parse_document() {
        Node n;
        if (auto r = parse(n, 0); !r) return r.error();
        skip_ws();
        if (i_ < t_.size()) return fail_peek("trailing characters");
        return n;
    }

private:
    // A view of the caller's text, which must last for the parse. Nodes hold copies of their
    // strings, so the tree does not depend on it afterwards.
    std::string_view t_;
    ParseLimits limits_;
    bool bounded_ = false;
    // Values begun so far, containers included. Object keys do not count, as they go through
    // parse_string and not through parse.
    std::size_t values_ = 0;
    std::size_t i_ = 0;
    // Position of the last consumed character; column 0 means that nothing on this line has been
    // consumed yet.
    std::uint32_t line_ = 1;
    std::uint32_t col_ = 0;

    Position pos() const { return {line_, col_}; }

    // i_ must be inside the text. One byte is one column here, so string characters of several
    // bytes go through utf8_char instead.
    void advance() {
        if (t_[i_] == '\n') {
            ++line_;
            col_ = 0;
        } else {
            ++col_;
        }
        ++i_;
    }

    Error fail(std::string_view msg) const { return Error(with_position(std::string(msg), pos())); }
    // Error at the character being looked at (counted as consumed).
    Error fail_peek(std::string_view msg) const {
        Position p = pos();
        // In "[1 x" three characters are consumed and the x is looked at, so the error says column
        // 4. A newline adds no column.
        if (i_ < t_.size() && t_[i_] != '\n') ++p.column;
        return Error(with_position(std::string(msg), p));
    }

    void skip_ws() {
        while (i_ < t_.size()) {
            char c = t_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                advance();
            else
                break;
        }
    }

    // Limit errors carry a code and no position, so a caller can tell them from syntax errors
    // without reading the message.
    Error over_limit(std::string message) const {
        Error e(std::move(message));
        e.code = kParseLimitExceeded;
        return e;
    }

    Result<void> too_deep() const {
        if (!bounded_) return fail_peek("recursion limit exceeded");
        return over_limit("nested more than " + std::to_string(limits_.max_depth) + " levels deep");
    }

    // depth is the number of containers already open around this value; parse_array and
    // parse_object pass on depth + 1.
    Result<void> parse(Node& out, int depth) {
        skip_ws();
        if (i_ >= t_.size()) return fail("EOF while parsing a value");
        // Counted before the value is read, the container first: with max_values 3, [1,2,3] is
        // refused at its last item, the fourth value.
        if (++values_ > limits_.max_values)
            return over_limit("more than " + std::to_string(limits_.max_values) + " JSON values");
        char c = t_[i_];
        switch (c) {
        case 'n': return literal("null", out, Node::Kind::Null, false);
        case 't': return literal("true", out, Node::Kind::Bool, true);
        case 'f': return literal("false", out, Node::Kind::Bool, false);
        case '"': {
            advance();
            out.kind = Node::Kind::String;
            if (auto r = parse_string(out.s); !r) return r;
            out.end = pos();
            return {};
        }
        case '[': return parse_array(out, depth);
        case '{': return parse_object(out, depth);
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
            return fail_peek("expected value");
        }
    }

    // Fails at the first differing character. What follows the word is left to the caller: in
    // truex the word true is accepted here and the x is refused afterwards.
    Result<void> literal(std::string_view word, Node& out, Node::Kind kind, bool b) {
        for (char w : word) {
            if (i_ >= t_.size()) return fail("EOF while parsing a value");
            if (t_[i_] != w) return fail_peek("expected ident");
            advance();
        }
        out.kind = kind;
        out.b = b;
        out.end = pos();
        return {};
    }

    // The JSON grammar is checked by hand first, because from_chars alone would also take forms
    // such as "1." that JSON does not allow. The checked stretch then goes to from_chars as a
    // whole.
    Result<void> parse_number(Node& out) {
        std::size_t start = i_;
        bool negative = false;
        if (t_[i_] == '-') {
            negative = true;
            advance();
        }
        if (i_ >= t_.size()) return fail("EOF while parsing a value");
        if (t_[i_] == '0') {
            advance();
            // A leading zero stands alone before the dot or exponent: 0 and 0.5 pass, 01 fails at
            // the 1.
            if (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') return fail_peek("invalid number");
        } else if (t_[i_] >= '1' && t_[i_] <= '9') {
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') advance();
        } else {
            return fail_peek("invalid number");
        }
        bool is_float = false;
        if (i_ < t_.size() && t_[i_] == '.') {
            is_float = true;
            advance();
            if (i_ >= t_.size()) return fail("EOF while parsing a value");
            if (!(t_[i_] >= '0' && t_[i_] <= '9')) return fail_peek("invalid number");
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') advance();
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            // An exponent makes a Float even when the value is whole, so 1e2 is 100.0 and an
            // integer codec will not take it.
            is_float = true;
            advance();
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) advance();
            if (i_ >= t_.size()) return fail("EOF while parsing a value");
            if (!(t_[i_] >= '0' && t_[i_] <= '9')) return fail_peek("invalid number");
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') advance();
        }
        std::string_view lit = t_.substr(start, i_ - start);
        out.end = pos();
        if (!is_float) {
            // The sign decides the kind: -5 becomes Int and 5 becomes UInt, which keeps numbers up
            // to 18446744073709551615 exact. On overflow both branches fall through to the double
            // below, so 18446744073709551616 becomes a Float.
            if (negative) {
                std::int64_t v = 0;
                auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
                if (ec == std::errc() && p == lit.data() + lit.size()) {
                    out.kind = Node::Kind::Int;
                    out.i = v;
                    return {};
                }
            } else {
                std::uint64_t v = 0;
                auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
                if (ec == std::errc() && p == lit.data() + lit.size()) {
                    out.kind = Node::Kind::UInt;
                    out.u = v;
                    return {};
                }
            }
        }
        // Floats, and integers beyond 64 bits, become doubles. from_chars
        // ignores the process locale (strtod would read "1.5" as 1 under a
        // decimal-comma locale); a value too small for a double reads as zero.
        double d = 0.0;
        auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), d);
        // This code covers both too large and too small, so the literal itself must tell which:
        // 1e400 is an error, 1e-400 reads as 0.0 and -1e-400 as -0.0.
        if (ec == std::errc::result_out_of_range) {
            if (beyond_double_range(lit)) return fail("number out of range");
            d = negative ? -0.0 : 0.0;
        } else if (ec != std::errc() || p != lit.data() + lit.size()) {
            return fail("invalid number");
        }
        if (!std::isfinite(d)) return fail("number out of range");
        out.kind = Node::Kind::Float;
        out.d = d;
        return {};
    }

    // For a literal that a double cannot hold: whether it is too large
    // (rather than too small), from the decimal exponent of its first
    // significant digit.
    static bool beyond_double_range(std::string_view lit) {
        if (!lit.empty() && lit.front() == '-') lit.remove_prefix(1);
        const auto e = lit.find_first_of("eE");
        std::int64_t exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view digits = lit.substr(e + 1);
            bool below = false;
            // from_chars does not accept a plus sign, so the sign is taken off and remembered in
            // below.
            if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
                below = digits.front() == '-';
                digits.remove_prefix(1);
            }
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
            if (ec != std::errc()) return !below;  // an exponent beyond 64 bits decides alone
            if (below) exponent = -exponent;
            lit = lit.substr(0, e);
        }
        const auto dot = lit.find('.');
        const std::string_view whole = lit.substr(0, dot);
        const std::string_view fraction =
            dot == std::string_view::npos ? std::string_view() : lit.substr(dot + 1);
        std::int64_t lead = 0;  // decimal exponent of the first significant digit
        if (auto nz = whole.find_first_not_of('0'); nz != std::string_view::npos) {
            // For 123, nz is 0 and lead is 2, as 123 is 1.23e2. For 0.004 the branch below has fz
            // 2 and lead -3.
            lead = static_cast<std::int64_t>(whole.size() - nz - 1);
        } else if (auto fz = fraction.find_first_not_of('0'); fz != std::string_view::npos) {
            lead = -static_cast<std::int64_t>(fz + 1);
        } else {
            return false;  // zero
        }
        // Equivalent to exponent + lead > 0 without a sum that could overflow. 0.001e400 has lead
        // -3, and 400 > 3 means too large; 1e-400 has lead 0, and -400 > 0 is false, so too small.
        // The border can be this rough because the literal is already known not to fit.
        return exponent > -lead;
    }

    static void put_utf8(std::string& s, std::uint32_t cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Takes exactly four digits, so the result fits in 16 bits. A bad digit is not consumed, and
    // the error points at it.
    Result<std::uint32_t> hex4() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= t_.size()) return fail("EOF while parsing a string");
            char c = t_[i_];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return fail_peek("invalid escape");
            advance();
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return v;
    }

    // Checks one UTF-8 sequence starting at i_ and copies it.
    Result<void> utf8_char(std::string& s) {
        auto b0 = static_cast<unsigned char>(t_[i_]);
        int len;
        std::uint32_t cp;
        // The high bits of the lead byte give the length, its low bits the start of cp. For E2 82
        // AC len is 3 and cp goes from 2 to 0x82 to 0x20AC.
        if (b0 < 0x80) { len = 1; cp = b0; }
        else if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
        else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
        else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
        else return fail_peek("invalid unicode code point");
        // Must come before the loop, which reads ahead of i_ by up to len - 1 bytes.
        if (i_ + static_cast<std::size_t>(len) > t_.size()) return fail_peek("invalid unicode code point");
        for (int k = 1; k < len; ++k) {
            auto b = static_cast<unsigned char>(t_[i_ + static_cast<std::size_t>(k)]);
            if ((b & 0xC0) != 0x80) return fail_peek("invalid unicode code point");
            cp = (cp << 6) | (b & 0x3F);
        }
        // The smallest code point that needs each length, indexed by len, which rules out overlong
        // forms: C0 80 decodes to 0, below the 0x80 that two bytes require.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return fail_peek("invalid unicode code point");
        s.append(t_.substr(i_, static_cast<std::size_t>(len)));
        // Bypasses advance so that several bytes add one column. A newline cannot get here, as
        // parse_string refuses bytes below 0x20 first.
        i_ += static_cast<std::size_t>(len);
        ++col_;
        return {};
    }

    // Called after the opening quote.
    Result<void> parse_string(std::string& s) {
        for (;;) {
            if (i_ >= t_.size()) return fail("EOF while parsing a string");
            char c = t_[i_];
            if (c == '"') {
                advance();
                return {};
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                if (auto r = utf8_char(s); !r) return r;
                continue;
            }
            advance();
            if (i_ >= t_.size()) return fail("EOF while parsing a string");
            char e = t_[i_];
            // The escape letter is consumed before the switch, so the default case uses fail and
            // its column already includes the letter.
            advance();
            switch (e) {
            case '"': s += '"'; break;
            case '\\': s += '\\'; break;
            case '/': s += '/'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case 'u': {
                auto hi = hex4();
                if (!hi) return hi.error();
                std::uint32_t cp = *hi;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u')
                        return fail("unexpected end of hex escape");
                    advance();
                    advance();
                    auto lo = hex4();
                    if (!lo) return lo.error();
                    if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
                    // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                }
                put_utf8(s, cp);
                break;
            }
            default: return fail("invalid escape");
            }
        }
    }

    Result<void> parse_array(Node& out, int depth) {
        // With a limit of 2, [[1]] passes and [[[1]]] is refused at its third bracket, where depth
        // is 2. kMaxDepth applies even if the limits ask for more, because each level here is a
        // recursive call.
        if (depth >= std::min(kMaxDepth, limits_.max_depth)) return too_deep();
        advance();  // [
        out.kind = Node::Kind::Array;
        skip_ws();
        if (i_ < t_.size() && t_[i_] == ']') {
            advance();
            out.end = pos();
            return {};
        }
        for (;;) {
            Node item;
            if (i_ >= t_.size()) return fail("EOF while parsing a list");
            if (auto r = parse(item, depth + 1); !r) return r;
            out.items.push_back(std::move(item));
            skip_ws();
            if (i_ >= t_.size()) return fail("EOF while parsing a list");
            if (t_[i_] == ',') {
                advance();
                skip_ws();
                // Tested here so that [1,] is named a trailing comma; the next round would only
                // say that a value was expected. If the text ends after the comma, the next round
                // reports EOF.
                if (i_ < t_.size() && t_[i_] == ']') return fail_peek("trailing comma");
                continue;
            }
            if (t_[i_] == ']') {
                advance();
                out.end = pos();
                return {};
            }
            return fail_peek("expected `,` or `]`");
        }
    }

    Result<void> parse_object(Node& out, int depth) {
        if (depth >= std::min(kMaxDepth, limits_.max_depth)) return too_deep();
        advance();  // {
        out.kind = Node::Kind::Object;
        skip_ws();
        if (i_ < t_.size() && t_[i_] == '}') {
            advance();
            out.end = pos();
            return {};
        }
        for (;;) {
            skip_ws();
            if (i_ >= t_.size()) return fail("EOF while parsing an object");
            if (t_[i_] != '"') return fail_peek("key must be a string");
            advance();
            Node::Member m;
            if (auto r = parse_string(m.key); !r) return r;
            // Kept apart from the end of the value, as errors about the key, such as a duplicate
            // field, are placed here.
            m.key_end = pos();
            skip_ws();
            if (i_ >= t_.size()) return fail("EOF while parsing an object");
            if (t_[i_] != ':') return fail_peek("expected `:`");
            advance();
            if (auto r = parse(m.value, depth + 1); !r) return r;
            // Members keep the order of the text, and repeated keys stay in: the record codec
            // needs them to report duplicates, and to_value picks the last.
            out.members.push_back(std::move(m));
            skip_ws();
            if (i_ >= t_.size()) return fail("EOF while parsing an object");
            if (t_[i_] == ',') {
                advance();
                skip_ws();
                if (i_ < t_.size() && t_[i_] == '}') return fail_peek("trailing comma");
                continue;
            }
            if (t_[i_] == '}') {
                advance();
                out.end = pos();
                return {};
            }
            return fail_peek("expected `,` or `}`");
        }
    }
};

}  // namespace

Result<Node> parse_text(std::string_view text) { return Parser(text).parse_document(); }

Result<Node> parse_text(std::string_view text, const ParseLimits& limits) {
    return Parser(text, limits).parse_document();
}

namespace {

void copy_scalars(Node& to, const Node& from) {
    to.kind = from.kind;
    to.b = from.b;
    to.i = from.i;
    to.u = from.u;
    to.d = from.d;
    to.s = from.s;
    to.end = from.end;
}

// Sets the kind and the scalar only; from_value adds children. Binary and discarded values have no
// JSON form and become null.
void convert_scalar(Node& n, const Value& v) {
    switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
    case Value::value_t::binary: n.kind = Node::Kind::Null; break;
    case Value::value_t::boolean: n.kind = Node::Kind::Bool; n.b = v.get<bool>(); break;
    case Value::value_t::number_integer: {
        auto i = v.get<std::int64_t>();
        // A signed Value of zero or more becomes UInt, like an unsigned literal in the parser, so
        // the range checks of the integer codec fit both sources.
        if (i >= 0) {
            n.kind = Node::Kind::UInt;
            n.u = static_cast<std::uint64_t>(i);
        } else {
            n.kind = Node::Kind::Int;
            n.i = i;
        }
        break;
    }
    case Value::value_t::number_unsigned: n.kind = Node::Kind::UInt; n.u = v.get<std::uint64_t>(); break;
    case Value::value_t::number_float: n.kind = Node::Kind::Float; n.d = v.get<double>(); break;
    case Value::value_t::string: n.kind = Node::Kind::String; n.s = v.get<std::string>(); break;
    case Value::value_t::array: n.kind = Node::Kind::Array; break;
    case Value::value_t::object: n.kind = Node::Kind::Object; break;
    }
}

// Containers come back empty but with their type set; to_value relies on that when it takes a
// reference to the array or object inside.
Value scalar_value(const Node& n) {
    switch (n.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return n.b;
    case Node::Kind::Int: return n.i;
    case Node::Kind::UInt: return n.u;
    case Node::Kind::Float: return n.d;
    case Node::Kind::String: return n.s;
    case Node::Kind::Array: return Value::array();
    case Node::Kind::Object: return Value::object();
    }
    return nullptr;
}

}  // namespace

// Children are sized before their jobs are queued, so the pointers held in
// the worklists stay valid.

Node::Node(const Node& other) {
    struct Job {
        Node* to;
        const Node* from;
    };
    // An explicit stack: each job copies one node and queues its children, so a deep tree uses
    // heap and not call stack.
    std::vector<Job> jobs{{this, &other}};
    while (!jobs.empty()) {
        const Job job = jobs.back();
        jobs.pop_back();
        copy_scalars(*job.to, *job.from);
        job.to->items.resize(job.from->items.size());
        for (std::size_t k = 0; k < job.from->items.size(); ++k)
            jobs.push_back({&job.to->items[k], &job.from->items[k]});
        job.to->members.resize(job.from->members.size());
        for (std::size_t k = 0; k < job.from->members.size(); ++k) {
            job.to->members[k].key = job.from->members[k].key;
            job.to->members[k].key_end = job.from->members[k].key_end;
            jobs.push_back({&job.to->members[k].value, &job.from->members[k].value});
        }
    }
}

Node& Node::operator=(const Node& other) {
    if (this != &other) {
        // The copy is complete before this node changes, so other may be one of its own
        // descendants, and a copy that throws leaves this node as it was.
        Node copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Node::~Node() {
    // Ends the recursion: nodes whose children were taken below also leave here when they are
    // destroyed, as do leaves, without a worklist.
    if (items.empty() && members.empty()) return;
    std::vector<Node> pending;
    auto take_children = [&pending](Node& n) {
        // A moved child brings its own children along; they are taken out in turn when it leaves
        // the worklist.
        for (auto& item : n.items) pending.push_back(std::move(item));
        for (auto& member : n.members) pending.push_back(std::move(member.value));
        n.items.clear();
        n.members.clear();
    };
    take_children(*this);
    while (!pending.empty()) {
        Node n = std::move(pending.back());
        pending.pop_back();
        take_children(n);
    }  // each node is destroyed here with no children left
}

// Sets no positions, since a Value has none. The template from_value in the codec header therefore
// reads the result with text set to false.
Node from_value(const Value& v) {
    struct Job {
        Node* to;
        const Value* from;
    };
    Node root;
    std::vector<Job> jobs{{&root, &v}};
    while (!jobs.empty()) {
        const Job job = jobs.back();
        jobs.pop_back();
        convert_scalar(*job.to, *job.from);
        if (job.from->is_array()) {
            job.to->items.resize(job.from->size());
            std::size_t k = 0;
            for (const auto& e : *job.from) jobs.push_back({&job.to->items[k++], &e});
        } else if (job.from->is_object()) {
            job.to->members.resize(job.from->size());
            std::size_t k = 0;
            for (auto it = job.from->begin(); it != job.from->end(); ++it, ++k) {
                job.to->members[k].key = it.key();
                jobs.push_back({&job.to->members[k].value, &it.value()});
            }
        }
    }
    return root;
}

Value to_value(const Node& n) {
    // Values are built top down: a container is in place in its parent
    // before its children are filled in, and nlohmann's containers do not
    // move their elements while the worklist points at them (each array is
    // sized before its elements are queued; object members are inserted
    // before theirs).
    struct Job {
        Value* to;
        const Node* from;
    };
    Value root;
    std::vector<Job> jobs{{&root, &n}};
    while (!jobs.empty()) {
        const Job job = jobs.back();
        jobs.pop_back();
        *job.to = scalar_value(*job.from);
        if (job.from->kind == Node::Kind::Array) {
            auto& array = job.to->get_ref<Value::array_t&>();
            array.resize(job.from->items.size());
            for (std::size_t k = 0; k < job.from->items.size(); ++k) jobs.push_back({&array[k], &job.from->items[k]});
        } else if (job.from->kind == Node::Kind::Object) {
            auto& object = job.to->get_ref<Value::object_t&>();
            // Later duplicate keys win: the last member with a key fills it.
            std::map<std::string_view, const Node*> last;
            // The views point into the keys of the source node, which does not change here. For
            // {"a":1,"a":2} only the node of the 2 is queued, so the first value is never
            // converted.
            for (const auto& m : job.from->members) last[m.key] = &m.value;
            for (const auto& [key, value] : last) jobs.push_back({&object[std::string(key)], value});
        }
    }
    return root;
}

// Errors are those of parse_text, with its wording and positions, not nlohmann's.
Result<Value> parse_value(std::string_view text) {
    auto n = parse_text(text);
    if (!n) return n.error();
    return to_value(*n);
}

Result<Value> parse_value(std::string_view text, const ParseLimits& limits) {
    auto n = parse_text(text, limits);
    if (!n) return n.error();
    return to_value(*n);
}

namespace {

// Deepest nesting of arrays and objects, strings skipped. For text that is
// not JSON the figure means nothing, and the parse refuses that text anyway.
bool nested_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the character after a backslash, so an escaped quote does not end the string.
            // A backslash at the very end only ends the loop.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Counts open brackets as parse_array counts levels: with limit 2, [[1],[2]] never
            // goes above 2 and passes, while [[[ returns true at the third bracket.
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

bool json_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
           c == '.';
}

}  // namespace

// Containers are their opening brackets; strings are counted and the keys
// among them (one per ':') taken off again; numbers and literals are runs
// of token characters.
std::size_t count_json_values(std::string_view text) {
    std::size_t opens = 0, strings = 0, colons = 0, tokens = 0;
    bool in_string = false, in_token = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        const bool token = json_token_char(c);
        // Only the start of a run counts, so -1.5e+3 is one value, and so is true.
        if (token && !in_token) ++tokens;
        in_token = token;
        if (c == '"') {
            in_string = true;
            ++strings;
        } else if (c == '[' || c == '{') {
            ++opens;
        } else if (c == ':') {
            ++colons;
        }
    }
    // For {"a":[1,"x"]} there are 2 opens, 1 token, 2 strings and 1 colon, which gives 2 + 1 + 1 =
    // 4, the same as values_ in the parser. The comparison keeps the unsigned subtraction from
    // wrapping when text that is not JSON has more colons than strings.
    return opens + tokens + (strings > colons ? strings - colons : 0);
}

// Returns the reason for a refusal, or nothing when the text is within both bounds, which does not
// yet mean that it is JSON. Depth is tested first and is the reason given when both bounds are
// exceeded.
std::optional<std::string> body_bounds_refusal(std::string_view text, std::size_t max_values) {
    if (nested_deeper_than(text, kMaxDepth)) return "nested more than " + std::to_string(kMaxDepth) + " levels deep";
    if (count_json_values(text) > max_values) return "more than " + std::to_string(max_values) + " JSON values";
    return std::nullopt;
}

Value parse_body(std::string_view text, std::size_t max_values) {
    // A refusal and text that does not parse both give a discarded Value, so callers must test for
    // that; body_bounds_refusal tells the two apart. The scan comes first because the parse below
    // is given no bounds.
    if (body_bounds_refusal(text, max_values)) return Value(Value::value_t::discarded);
    return Value::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace korvessa::json
