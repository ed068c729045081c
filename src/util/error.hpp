#pragma once
// The one error type of the program: a human-readable English message that
// travels as a value ("context: detail"), with the numeric code of the
// library that failed when it has one.
#include <boost/system/result.hpp>
#include <boost/assert/source_location.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace korvessa {

struct Error {
    std::string message;
    // The failing library's own code, for callers that must tell failures
    // apart: for a database failure SQLite's extended result code (787 is a
    // foreign-key violation); 0 when the failure has none. The text stays
    // what users see: equality compares the messages only.
    int code = 0;

    Error() = default;
    // Only genuine text types: result<T, Error> must not see a path or a JSON
    // value (both convertible to text) as constructible into an Error.
    template <class S>
        requires(std::is_same_v<std::remove_cvref_t<S>, std::string> ||
                 std::is_same_v<std::remove_cvref_t<S>, std::string_view> ||
                 std::is_same_v<std::decay_t<S>, const char*> || std::is_same_v<std::decay_t<S>, char*>)
    explicit Error(S&& msg) : message(std::forward<S>(msg)) {}

    // Prefixes context to the message: "context: message"; the code stays.
    [[nodiscard]] Error with_context(std::string_view context) const {
        Error e(std::string(context) + ": " + message);
        e.code = code;
        return e;
    }
    friend bool operator==(const Error& a, const Error& b) { return a.message == b.message; }
};

class ErrorException : public std::runtime_error {
public:
    explicit ErrorException(const Error& e) : std::runtime_error(e.message) {}
};

// Lets result<T, Error>::value() throw a readable exception.
[[noreturn]] inline void throw_exception_from_error(const Error& e, const boost::source_location&) {
    throw ErrorException(e);
}

template <class T>
using Result = boost::system::result<T, Error>;

inline Result<void> ok() { return {}; }

inline Error make_error(std::string message) { return Error(std::move(message)); }

inline Error make_error(std::string message, int code) {
    Error e(std::move(message));
    e.code = code;
    return e;
}

}  // namespace korvessa
