/*
 * Makes random identifiers by stamping version and variant bits onto 16 random bytes and writing
 * them as hexadecimal, and checks the shape of identifiers received as text.
 */
#include "util/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace korvessa::util {

std::string new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    // An identifier from a weak generator could collide or be guessed: no fallback.
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        std::fputs("[UUID] Fatal: the random generator failed\n", stderr);
        std::abort();
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which puts them at characters 8, 13, 18 and 23,
        // where is_uuid_text expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0f];
    }
    return out;
}

// Checks shape only, so 32 zeros with hyphens in place pass too.
bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace korvessa::util
