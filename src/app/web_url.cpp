#include "app/web_url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::app {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) break;
        s.remove_prefix(at + 1);
    }
    return parts;
}

// An IPv4 number part ("0x1F", "017", "255"); nothing on failure. Values past
// 2^32 are capped: they fail the range checks either way.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t v = 0;
    for (char c : part) {
        int d;
        if (radix == 16 && is_hex(c))
            d = hex_value(c);
        else if (is_digit(c) && c - '0' < radix)
            d = c - '0';
        else
            return std::nullopt;
        v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (v > (1ULL << 33)) v = 1ULL << 33;
    }
    return v;
}

bool ends_in_a_number(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_digit(c);
        if (digits) return true;
    }
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2))
            if (!is_hex(c)) return false;
        return true;
    }
    return false;
}

bool valid_ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return false;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return false;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return false;
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    return numbers.back() < limit;
}

bool valid_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return false;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return false;
        if (at(p) == ':') {
            if (compress) return false;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && is_hex(in[p])) {
            value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return false;
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return false;
            int numbers_seen = 0;
            while (p < in.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return false;
                }
                if (!is_digit(at(p))) return false;
                while (is_digit(at(p))) {
                    int n = at(p) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = n;
                    else if (ipv4_piece == 0)
                        return false;
                    else
                        ipv4_piece = ipv4_piece * 10 + n;
                    if (ipv4_piece > 255) return false;
                    ++p;
                }
                address[static_cast<std::size_t>(piece)] =
                    static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return false;
            break;
        } else if (at(p) == ':') {
            ++p;
            if (p >= in.size()) return false;
        } else if (p < in.size()) {
            return false;
        }
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) return true;
    return piece == 8;
}

bool forbidden_domain_code_point(unsigned char c) {
    switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|': case '%': case ' ':
        return true;
    default:
        return c <= 0x1F || c == 0x7F;
    }
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (unsigned char c : domain) ascii = ascii && c < 0x80;
    std::string result;
    bool punycode_label = false;
    for (auto label : split(domain, '.'))
        if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-')
            punycode_label = true;
    if (ascii && !punycode_label) {
        for (char c : domain) result.push_back(lower(c));
    } else {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        if (U_FAILURE(status)) return std::nullopt;
        std::string out(domain.size() * 4 + 64, '\0');
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                           static_cast<int32_t>(out.size()), &info, &status);
        uidna_close(idna);
        // CheckHyphens and VerifyDnsLength are off for URLs.
        const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
        result.assign(out.data(), static_cast<std::size_t>(n));
    }
    if (result.empty()) return std::nullopt;
    for (unsigned char c : result)
        if (forbidden_domain_code_point(c)) return std::nullopt;
    return result;
}

bool valid_host(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.size() < 2 || host.back() != ']') return false;
        return valid_ipv6(host.substr(1, host.size() - 2));
    }
    auto ascii = domain_to_ascii(percent_decode(host));
    if (!ascii) return false;
    if (ends_in_a_number(*ascii)) return valid_ipv4(*ascii);
    return true;
}

bool valid_port(std::string_view port) {
    std::uint32_t v = 0;
    for (char c : port) {
        if (!is_digit(c)) return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        if (v > 65535) return false;
    }
    return true;
}

}  // namespace

bool is_web_url(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

    if (input.empty() || !is_alpha(input[0])) return false;
    std::size_t i = 1;
    while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' ||
                                input[i] == '.'))
        ++i;
    if (i >= input.size() || input[i] != ':') return false;
    std::string scheme;
    for (std::size_t k = 0; k < i; ++k) scheme.push_back(lower(input[k]));
    if (scheme != "http" && scheme != "https") return false;

    std::string_view rest = std::string_view(input).substr(i + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return false;

    bool in_brackets = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t k = 0; k < authority.size(); ++k) {
        if (authority[k] == '[') in_brackets = true;
        if (authority[k] == ']') in_brackets = false;
        if (authority[k] == ':' && !in_brackets) {
            colon = k;
            break;
        }
    }
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos && !valid_port(authority.substr(colon + 1))) return false;
    return valid_host(host);
}

}  // namespace korvessa::app
