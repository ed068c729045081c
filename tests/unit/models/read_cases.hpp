#pragma once
// Table helpers for record readers: a base object, members replaced or
// removed per case, and the one message the reader must give.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "json/writer.hpp"

namespace korvessa::models::testing {

struct ReadCase {
    const char* name;
    const char* set;                  // JSON object whose members replace the base's ("{}": none)
    std::vector<const char*> remove;  // keys taken out of the base
    const char* message;              // expected error
};

inline json::Value patched(const char* base, const ReadCase& c) {
    json::Value v = json::Value::parse(base);
    for (const char* k : c.remove) v.erase(k);
    const json::Value set = json::Value::parse(c.set);
    for (const auto& [k, val] : set.items()) v[k] = val;
    return v;
}

// Runs each case through `read` (json::Value -> Result<T>) and checks the message.
template <class Read>
void expect_read_errors(const char* base, const std::vector<ReadCase>& cases, Read read) {
    for (const auto& c : cases) {
        auto r = read(patched(base, c));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
}

struct WholeCase {
    const char* input;    // a whole JSON value
    const char* message;  // expected error
};

template <class Read>
void expect_whole_errors(const std::vector<WholeCase>& cases, Read read) {
    for (const auto& c : cases) {
        auto r = read(json::Value::parse(c.input));
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error().message, c.message) << c.input;
    }
}

}  // namespace korvessa::models::testing
