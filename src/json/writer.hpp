#pragma once
// Exact JSON text output: compact, only the required escapes, shortest
// round-trip doubles with a fixed plain/exponent rule, NaN and infinities as null.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvessa::json {

using Value = nlohmann::json;

// Shortest round-trip decimal digits of a finite double: the sign, the
// digits without trailing zeros ("0" for zero) and the decimal exponent of
// the first digit.
struct DecimalDigits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};
DecimalDigits shortest_digits(double v);

// Appends the digits written without an exponent; a whole number keeps ".0".
void append_plain(std::string& out, const DecimalDigits& d);

// Appends a double in its exact text form (500.0, 0.00001, 1e+16, 1.5e-6, null for NaN/inf).
void append_double(std::string& out, double v);
std::string format_double(double v);

// Appends a JSON string literal with only ", \, and control characters
// escaped; each ill-formed UTF-8 sequence is written as U+FFFD.
void append_string(std::string& out, std::string_view s);

// Where written JSON text lands: as it is, or as the content of a JSON
// string (the text escaped once more, without the enclosing quotes), so that
// an answer can be written straight into the string of the message that
// carries it instead of being written first and escaped after.
enum class Embedding { none, string };

// Appends the content of a JSON string holding `s`: `s` with only ", \ and
// the control characters escaped, no quotes. `s` must be valid UTF-8.
void append_string_content(std::string& out, std::string_view s);

// Writes a generic value: object members in ascending byte order of their
// keys. Any depth (no recursion).
void append_value(std::string& out, const Value& v, Embedding embedding = Embedding::none);
std::string dump(const Value& v);

// Incremental writer used by record codecs.
class Writer {
public:
    explicit Writer(std::string& out, Embedding embedding = Embedding::none)
        : out_(out), in_string_(embedding == Embedding::string) {}

    void null() { out_ += "null"; }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void integer(std::int64_t v);
    void uinteger(std::uint64_t v);
    void number(double v) { append_double(out_, v); }
    void string(std::string_view s);
    void value(const Value& v) { append_value(out_, v, embedding()); }
    // JSON text written by someone else (it is escaped in string embedding).
    void raw(std::string_view s);
    // A whole value as a writer of the same embedding wrote it before: taken
    // as it is.
    void written(std::string_view s) {
        out_ += s;
        first_ = false;
    }

    void begin_object() { out_ += '{'; first_ = true; }
    void end_object() { out_ += '}'; first_ = false; }
    void begin_array() { out_ += '['; first_ = true; }
    void end_array() { out_ += ']'; first_ = false; }
    // Writes the separator (when needed) and "key":.
    void key(std::string_view k);
    // Writes the separator before an array element.
    void element();

    std::string& out() { return out_; }
    Embedding embedding() const { return in_string_ ? Embedding::string : Embedding::none; }

    // Text written out in pieces as it is produced: once `piece` bytes or
    // more are written, flush() hands them to `sink`, which takes them (out()
    // is empty after it). A sink that fails (returns false) ends the writing:
    // every later flush() is false.
    using Sink = std::function<bool(std::string&)>;
    void drain_into(Sink sink, std::size_t piece) {
        sink_ = std::move(sink);
        piece_ = piece;
    }
    // Call between values (a row, a point): false once the sink failed.
    bool flush() {
        if (failed_) return false;
        if (sink_ && out_.size() >= piece_) failed_ = !sink_(out_);
        return !failed_;
    }
    // The piece size of a writer that drains, else 0.
    std::size_t piece() const { return sink_ ? piece_ : 0; }

private:
    std::string& out_;
    bool in_string_;
    bool first_ = true;
    Sink sink_;
    std::size_t piece_ = 0;
    bool failed_ = false;
};

}  // namespace korvessa::json
