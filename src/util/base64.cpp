/*
 * Converts between bytes and Base64 text by packing each group into a 24-bit number, three bytes
 * on one side and four 6-bit values on the other. The encoder indexes the alphabet directly, while
 * the decoder uses a reverse table built at compile time. The decoder accepts only text the
 * encoder could have produced, so each byte string has exactly one accepted form.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdint>

namespace korvessa::util {

namespace {

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    // -1 marks characters outside the alphabet. "=" is among them, so the decoder must test for
    // padding before it looks a character up.
    for (auto& v : t) v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string encode_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over their
        // neighbours. "abc" becomes 0x616263, which splits into 24, 22, 9, 35 and gives "YWJj".
        const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One byte left gives two characters and "==", two give three and "=": "a" becomes "YQ==",
        // "ab" becomes "YWI=".
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> decode_base64_strict(std::string_view text) {
    // Empty text passes this test and decodes to an empty string.
    if (text.size() % 4 != 0) return Error("base64 text is not a whole number of groups");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t g = 0; g < text.size(); g += 4) {
        const bool last = g + 4 == text.size();
        int pad = 0;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[g + i];
            if (c == '=') {
                // Padding only at the end of the last group, at most two.
                if (!last || i < 2) return Error("misplaced base64 padding");
                ++pad;
                // Padding still shifts, so the first byte sits in bits 16 to 23 whatever the
                // padding.
                bits <<= 6;
                continue;
            }
            if (pad > 0) return Error("misplaced base64 padding");
            const auto v = kTable[static_cast<unsigned char>(c)];
            if (v < 0) return Error("invalid base64 character");
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
        }
        // "YQ==" gives 0x610000 and passes; "YR==" gives 0x611000, whose low 16 bits are not zero,
        // and is refused.
        if ((pad == 1 && (bits & 0xFF) != 0) || (pad == 2 && (bits & 0xFFFF) != 0))
            return Error("non-zero unused bits in base64 text");
        out += static_cast<char>((bits >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(bits & 0xFF);
    }
    // An Error can be built from a string too; the tag selects the value side.
    return Result<std::string>(boost::system::in_place_value, std::move(out));
}

}  // namespace korvessa::util
