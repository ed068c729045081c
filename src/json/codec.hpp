/*
 * Maps C++ types to JSON and back through Codec specialisations chosen at compile time. Writing
 * goes from to_json through the codecs into a Writer; reading first gets a Node tree, from text or
 * from a Value, and read_node hands its root to the codec, which calls the codecs of its parts.
 * The ReadContext set at the entry point travels unchanged through the whole read. The first error
 * ends a read, and the container and record codecs fill a temporary first, so their target changes
 * only on success.
 */
#pragma once
// Declarative JSON forms. A record declares its fields once, in a
// RecordInfo<T> specialisation, and gets an exact writer and a strict reader:
//
//   template <> struct RecordInfo<Project> {
//       static constexpr std::string_view name = "Project";
//       static constexpr auto fields = std::make_tuple(
//           field("id", &Project::id),                    // required
//           field("address", &Project::address),          // std::optional: absent when missing
//           field_or_default("kind", &Project::kind));    // missing: keeps the member's initialiser
//   };
//
// Reading follows one rule set: keys match byte for byte, unknown keys are
// skipped (unless deny_unknown_fields), a repeated key is refused, null is
// absent only for std::optional, no type coercion, missing required fields
// reported in declaration order, and a positional array form. Messages:
// "invalid type: {}, expected {}", "invalid value: {}, expected {}",
// "invalid length {}, expected {}", "unknown variant `{}`, expected {}",
// "unknown field `{}`, expected {}", "missing field `{}`", "duplicate field `{}`";
// readers of text append " at line {} column {}".
//
// Enumerations declare EnumInfo<E>::texts (values numbered 0..n-1).
#include "json/node.hpp"
#include "json/writer.hpp"
#include "util/error.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvessa::json {

// ---------------------------------------------------------------- errors

struct ReadContext {
    bool text = false;  // reading parsed text: positions in messages, text-form enums
};

// "null", "boolean `true`", "integer `5`", "floating point `5.5`", "string \"x\"", "sequence", "map"
std::string describe(const Node& n);
std::string describe_float(double d);

Error error_at(std::string message, Position p, const ReadContext& ctx);
Error invalid_type(const Node& n, std::string_view expected, const ReadContext& ctx);
Error invalid_value(const Node& n, std::string_view expected, const ReadContext& ctx);
Error invalid_length(std::size_t len, std::string_view expected, Position p, const ReadContext& ctx);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(const std::string_view* names, std::size_t count);

// ---------------------------------------------------------------- codecs

template <class T, class Enable = void>
struct Codec;  // static void write(Writer&, const T&); static Result<void> read(const Node&, T&, const ReadContext&)

// The order of texts is the mapping: the text at index i belongs to the enumerator with value i,
// so reordering one side alone changes what is read and written.
template <class E>
struct EnumInfo;  // static constexpr std::array<std::string_view, N> texts;

// The optional members are found by requires tests, so leaving out expecting or
// deny_unknown_fields is no error but selects the defaults further down.
template <class T>
struct RecordInfo;  // name, fields, optional expecting / deny_unknown_fields

// Without texts in EnumInfo the enumeration codec does not apply, and the primary Codec has no
// body to fall back on, so a forgotten declaration shows up at compile time.
template <class E>
concept DeclaredEnum = std::is_enum_v<E> && requires { EnumInfo<E>::texts; };

template <class T>
concept DeclaredRecord = requires { RecordInfo<T>::fields; };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <>
struct Codec<std::string> {
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static Result<void> read(const Node& n, std::string& out, const ReadContext& ctx) {
        if (n.kind != Node::Kind::String) return invalid_type(n, "a string", ctx);
        out = n.s;
        return {};
    }
};

template <>
struct Codec<bool> {
    static void write(Writer& w, bool v) { w.boolean(v); }
    static Result<void> read(const Node& n, bool& out, const ReadContext& ctx) {
        if (n.kind != Node::Kind::Bool) return invalid_type(n, "a boolean", ctx);
        out = n.b;
        return {};
    }
};

// Goes by size, not by type name, so long and long long get the same name where both have 8 bytes.
template <class I>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
    }
}

// Leaves out bool, which has its own codec, and plain char; signed char and unsigned char are
// still read and written as numbers.
template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
    static void write(Writer& w, I v) {
        if constexpr (std::is_signed_v<I>)
            w.integer(static_cast<std::int64_t>(v));
        else
            w.uinteger(static_cast<std::uint64_t>(v));
    }
    static Result<void> read(const Node& n, I& out, const ReadContext& ctx) {
        constexpr auto name = integer_name<I>();
        if (n.kind == Node::Kind::Int) {
            if constexpr (std::is_signed_v<I>) {
                // The parser makes Int nodes for literals with a minus sign and from_value for
                // negative numbers, so only the lower bound needs a test. For i8, -128 is stored
                // and -129 is refused.
                if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
                    return invalid_value(n, name, ctx);
                out = static_cast<I>(n.i);
                return {};
            } else {
                return invalid_value(n, name, ctx);
            }
        }
        if (n.kind == Node::Kind::UInt) {
            // Compared in 64 bits before the narrowing cast, so the cast cannot change the number:
            // for i8, 127 passes and 128 is an invalid value.
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return invalid_value(n, name, ctx);
            out = static_cast<I>(n.u);
            return {};
        }
        // A Float node ends here even when it is whole, so 5.0 is not accepted for an integer.
        return invalid_type(n, name, ctx);
    }
};

template <>
struct Codec<double> {
    static void write(Writer& w, double v) { w.number(v); }
    static Result<void> read(const Node& n, double& out, const ReadContext& ctx) {
        switch (n.kind) {
        case Node::Kind::Float: out = n.d; return {};
        // Beyond 2^53 a double cannot hold each integer, so low digits may change:
        // 9007199254740993 reads as 9007199254740992.
        case Node::Kind::Int: out = static_cast<double>(n.i); return {};
        case Node::Kind::UInt: out = static_cast<double>(n.u); return {};
        default: return invalid_type(n, "f64", ctx);
        }
    }
};

// Any JSON value, kept as a value tree.
template <>
struct Codec<Value> {
    static void write(Writer& w, const Value& v) { w.value(v); }
    static Result<void> read(const Node& n, Value& out, const ReadContext&) {
        // Accepts each kind of node. Repeated keys collapse to the last one in to_value, whereas a
        // record refuses a repeated field.
        out = to_value(n);
        return {};
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static void write(Writer& w, const std::optional<T>& v) {
        if (v)
            Codec<T>::write(w, *v);
        else
            w.null();
    }
    static Result<void> read(const Node& n, std::optional<T>& out, const ReadContext& ctx) {
        // Null is caught before T's codec sees it. With T = Value, a JSON null therefore gives an
        // empty optional, not one that holds null.
        if (n.is_null()) {
            out.reset();
            return {};
        }
        // T needs a default constructor here, as its codec fills an existing object.
        T v{};
        if (auto r = Codec<T>::read(n, v, ctx); !r) return r;
        out = std::move(v);
        return {};
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& e : v) {
            w.element();
            Codec<T>::write(w, e);
        }
        w.end_array();
    }
    static Result<void> read(const Node& n, std::vector<T>& out, const ReadContext& ctx) {
        if (n.kind != Node::Kind::Array) return invalid_type(n, "a sequence", ctx);
        // Built aside and moved in at the end, so an error at a later item leaves out untouched.
        std::vector<T> tmp;
        tmp.reserve(n.items.size());
        for (const auto& item : n.items) {
            T v{};
            if (auto r = Codec<T>::read(item, v, ctx); !r) return r;
            tmp.push_back(std::move(v));
        }
        out = std::move(tmp);
        return {};
    }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
    static void write(Writer& w, const std::pair<A, B>& v) {
        w.begin_array();
        w.element();
        Codec<A>::write(w, v.first);
        w.element();
        Codec<B>::write(w, v.second);
        w.end_array();
    }
    static Result<void> read(const Node& n, std::pair<A, B>& out, const ReadContext& ctx) {
        if (n.kind != Node::Kind::Array) return invalid_type(n, "a tuple of size 2", ctx);
        // The size is settled before items[0] and items[1] are touched. One item gives "invalid
        // length 1, expected a tuple of size 2"; three give "invalid length 3, expected fewer
        // elements in array".
        if (n.items.size() < 2) return invalid_length(n.items.size(), "a tuple of size 2", n.end, ctx);
        if (n.items.size() > 2) return invalid_length(n.items.size(), "fewer elements in array", n.end, ctx);
        std::pair<A, B> tmp{};
        if (auto r = Codec<A>::read(n.items[0], tmp.first, ctx); !r) return r;
        if (auto r = Codec<B>::read(n.items[1], tmp.second, ctx); !r) return r;
        out = std::move(tmp);
        return {};
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static void write(Writer& w, const std::map<std::string, T>& v) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            Codec<T>::write(w, e);
        }
        w.end_object();
    }
    static Result<void> read(const Node& n, std::map<std::string, T>& out, const ReadContext& ctx) {
        if (n.kind != Node::Kind::Object) return invalid_type(n, "a map", ctx);
        std::map<std::string, T> tmp;
        for (const auto& m : n.members) {
            T v{};
            if (auto r = Codec<T>::read(m.value, v, ctx); !r) return r;
            // A repeated key replaces the earlier value, so {"a":1,"a":2} gives 2 for a. The
            // replaced value must still read as T, or the whole map fails.
            tmp[m.key] = std::move(v);
        }
        out = std::move(tmp);
        return {};
    }
};

// ---------------------------------------------------------------- enumerations

template <DeclaredEnum E>
constexpr std::string_view enum_text(E e) {
    // The index is not checked: e must be one of the numbered values.
    return EnumInfo<E>::texts[static_cast<std::size_t>(e)];
}

template <DeclaredEnum E>
constexpr std::optional<E> enum_from_text(std::string_view s) {
    const auto& texts = EnumInfo<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == s) return static_cast<E>(i);
    return std::nullopt;
}

template <DeclaredEnum E>
std::string enum_expectation() {
    const auto& texts = EnumInfo<E>::texts;
    return one_of(texts.data(), texts.size());
}

// A variant is read from its text or from an object with that text as the single key and null as
// the value, so "a" and {"a":null} read alike. Writing uses the plain string form.
template <DeclaredEnum E>
struct Codec<E> {
    static void write(Writer& w, E v) { w.string(enum_text(v)); }

    static Result<void> read(const Node& n, E& out, const ReadContext& ctx) {
        if (n.kind == Node::Kind::String) return variant(n.s, n, out, ctx);
        if (n.kind == Node::Kind::Object) {
            if (n.members.size() != 1) {
                if (ctx.text) return invalid_type(n, "variant identifier", ctx);
                return error_at("invalid value: map, expected map with a single key", n.end, ctx);
            }
            const auto& m = n.members.front();
            // The name is checked before the value, so an unknown name is reported first. Passing
            // n places that error at the end of the object, not at the key.
            if (auto r = variant(m.key, n, out, ctx); !r) return r;
            if (!m.value.is_null()) return invalid_type(m.value, "unit", ctx);
            return {};
        }
        return invalid_type(n, ctx.text ? "variant identifier" : "string or map", ctx);
    }

private:
    static Result<void> variant(const std::string& s, const Node& at, E& out, const ReadContext& ctx) {
        if (auto e = enum_from_text<E>(s)) {
            out = *e;
            return {};
        }
        return error_at("unknown variant `" + s + "`, expected " + enum_expectation<E>(), at.end, ctx);
    }
};

// ---------------------------------------------------------------- records

template <class T, class M>
struct FieldDesc {
    using Record = T;
    using Member = M;
    // A view, so the text must outlive the descriptor; string literals do.
    std::string_view key;
    M T::*member;
    bool has_default;  // missing key (or array element) keeps the member's initialiser
};

template <class T, class M>
constexpr FieldDesc<T, M> field(std::string_view key, M T::*member) {
    return {key, member, false};
}

template <class T, class M>
constexpr FieldDesc<T, M> field_or_default(std::string_view key, M T::*member) {
    return {key, member, true};
}

template <class T>
std::string record_expecting() {
    if constexpr (requires { RecordInfo<T>::expecting; })
        return std::string(RecordInfo<T>::expecting);
    else
        return "struct " + std::string(RecordInfo<T>::name);
}

template <class T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::decay_t<decltype(RecordInfo<T>::fields)>>;
}

template <class T>
constexpr bool denies_unknown_fields() {
    if constexpr (requires { RecordInfo<T>::deny_unknown_fields; })
        return RecordInfo<T>::deny_unknown_fields;
    else
        return false;
}

template <class T>
std::array<std::string_view, field_count<T>()> field_keys() {
    std::array<std::string_view, field_count<T>()> keys{};
    std::size_t i = 0;
    // The comma fold runs left to right, so keys[i] belongs to field i. field_index, visit_field
    // and the seen array all rely on this numbering.
    std::apply([&](const auto&... f) { ((keys[i++] = f.key), ...); }, RecordInfo<T>::fields);
    return keys;
}

// The number of the field a key names, or nothing ("other").
template <DeclaredRecord T>
std::optional<std::size_t> field_index(std::string_view key) {
    // Built on the first call for this T and kept for later ones.
    static const auto keys = field_keys<T>();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return i;
    return std::nullopt;
}

namespace detail {

template <std::size_t I = 0, class Tuple, class F>
void visit_field(const Tuple& t, std::size_t index, F&& f) {
    if constexpr (I < std::tuple_size_v<Tuple>) {
        if (index == I)
            f(std::get<I>(t));
        else
            visit_field<I + 1>(t, index, std::forward<F>(f));
    }
}

template <class Desc>
constexpr bool field_required(const Desc& d) {
    // Either field_or_default or an optional member is enough to allow a missing key.
    return !d.has_default && !is_optional<typename Desc::Member>::value;
}

}  // namespace detail

template <DeclaredRecord T>
struct Codec<T> {
    static void write(Writer& w, const T& v) {
        w.begin_object();
        // Fields are written in declaration order and none is left out: an empty optional is
        // written as null under its key.
        std::apply(
            [&](const auto&... f) {
                ((w.key(f.key), Codec<typename std::decay_t<decltype(f)>::Member>::write(w, v.*(f.member))), ...);
            },
            RecordInfo<T>::fields);
        w.end_object();
    }

    static Result<void> read(const Node& n, T& out, const ReadContext& ctx) {
        if (n.kind == Node::Kind::Object) return read_object(n, out, ctx);
        if (n.kind == Node::Kind::Array) return read_array(n, out, ctx);
        return invalid_type(n, record_expecting<T>(), ctx);
    }

private:
    static constexpr std::size_t N = field_count<T>();

    static Result<void> read_object(const Node& n, T& out, const ReadContext& ctx) {
        T tmp{};
        std::array<bool, N> seen{};
        for (const auto& m : n.members) {
            auto idx = field_index<T>(m.key);
            if (!idx) {
                // Without the denial the value is skipped unread, whatever its type, and a
                // repeated unknown key is no error.
                if constexpr (denies_unknown_fields<T>()) {
                    static const auto keys = field_keys<T>();
                    // one_of would say "there are no variants" for an empty list, so a record
                    // without fields is worded here.
                    std::string expected =
                        N == 0 ? "there are no fields" : one_of(keys.data(), keys.size());
                    return error_at("unknown field `" + m.key + "`, expected " + expected, m.key_end, ctx);
                }
                continue;
            }
            // Tested before the value is read, so a repeated key is reported even if its second
            // value has the wrong type.
            if (seen[*idx]) return error_at("duplicate field `" + m.key + "`", m.key_end, ctx);
            seen[*idx] = true;
            Result<void> r;
            // The member type differs from field to field and is known only inside the lambda, so
            // the result is carried out through r.
            detail::visit_field(RecordInfo<T>::fields, *idx, [&](const auto& f) {
                using M = typename std::decay_t<decltype(f)>::Member;
                r = Codec<M>::read(m.value, tmp.*(f.member), ctx);
            });
            if (!r) return r;
        }
        Result<void> missing;
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     // Only the first gap is reported; once missing holds an error the remaining
                     // fields are just counted. i must advance for each field, or seen would be
                     // read at the wrong index.
                     if (missing && !seen[i] && detail::field_required(f))
                         missing = error_at("missing field `" + std::string(f.key) + "`", n.end, ctx);
                     ++i;
                 }()),
                 ...);
            },
            RecordInfo<T>::fields);
        if (!missing) return missing;
        out = std::move(tmp);
        return {};
    }

    // Item k fills field k, so changing the declaration order of the fields changes how arrays are
    // read.
    static Result<void> read_array(const Node& n, T& out, const ReadContext& ctx) {
        T tmp{};
        Result<void> r;
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     // A fold cannot be broken off, so after an error the remaining fields return
                     // at once.
                     if (!r) return;
                     using M = typename std::decay_t<decltype(f)>::Member;
                     if (i < n.items.size()) {
                         r = Codec<M>::read(n.items[i], tmp.*(f.member), ctx);
                     } else if (!f.has_default) {
                         // Stricter than the object form: an optional member does not excuse a
                         // missing item, only field_or_default does. With two plain fields and one
                         // item, i is 1 and the message reads "invalid length 1, expected struct
                         // ... with 2 elements".
                         r = invalid_length(i, record_expecting<T>() + " with " + std::to_string(N) + " elements",
                                            n.end, ctx);
                     }
                     ++i;
                 }()),
                 ...);
            },
            RecordInfo<T>::fields);
        if (!r) return r;
        // Surplus items are noticed after the declared ones are read, so a bad item among the
        // first N is reported first.
        if (n.items.size() > N) return invalid_length(n.items.size(), "fewer elements in array", n.end, ctx);
        out = std::move(tmp);
        return {};
    }
};

// ---------------------------------------------------------------- entry points

template <class T>
void write(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

template <class T>
std::string to_json(const T& v) {
    std::string s;
    Writer w(s);
    Codec<T>::write(w, v);
    return s;
}

// As a value tree (through the exact text form).
template <class T>
Value to_value_tree(const T& v) {
    return parse_value(to_json(v)).value();
}

template <class T>
Result<T> read_node(const Node& n, const ReadContext& ctx) {
    T out{};
    if (auto r = Codec<T>::read(n, out, ctx); !r) return r.error();
    return out;
}

// Reads from a parsed value: members in ascending key order, no positions.
template <class T>
Result<T> from_value(const Value& v) {
    // Picks the overload that turns a Value into a Node tree; the T of this template cannot be
    // deduced from the call, so it does not compete. The temporary tree lives until read_node
    // returns.
    return read_node<T>(json::from_value(v), ReadContext{false});
}

// Reads from JSON text: members in text order, messages with positions.
template <class T>
Result<T> from_text(std::string_view text) {
    auto n = parse_text(text);
    // A syntax error ends the read before a codec runs, so a type error is reported only for
    // well-formed text.
    if (!n) return n.error();
    return read_node<T>(*n, ReadContext{true});
}

// The same for outside text: the parse stops at `limits` (an error with
// code kParseLimitExceeded naming the limit).
template <class T>
Result<T> from_text(std::string_view text, const ParseLimits& limits) {
    auto n = parse_text(text, limits);
    if (!n) return n.error();
    return read_node<T>(*n, ReadContext{true});
}

}  // namespace korvessa::json
