/*
 * Turns address text into a Url and back. parse_url trims the text, looks for a scheme and takes
 * one of three routes: opaque text, parse_authority_and_rest for a full address, or parse_relative
 * when a base fills in what is missing. Both hierarchical routes build the path with
 * parse_path_into, and a host goes through parse_host, which picks IPv6, IPv4 or domain name.
 * Credentials, path, query and fragment are stored percent-encoded, so serialize only joins them.
 * Failure travels up as an empty optional or false.
 */
#include "util/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstring>

#include "util/text.hpp"

namespace korvessa::util {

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
bool is_slash(char c) { return c == '/' || c == '\\'; }

// Doubles as the list of special schemes, since special_scheme only asks whether a port comes
// back. The match is exact, so the scheme must already be lower case. A scheme added here would
// also switch to hierarchical parsing.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool special_scheme(std::string_view scheme) { return default_port(scheme).has_value(); }

// The standard's percent-encode sets, past the C0 control set (bytes below
// 0x20 and above 0x7E are always encoded).
constexpr std::string_view kFragmentSet = " \"<>`";
// None of the four sets holds '%', so an escape already in the text is kept: "%20" does not become
// "%2520".
constexpr std::string_view kQuerySpecialSet = " \"#<>'";
constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

void percent_encode_into(std::string& out, std::string_view text, std::string_view set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        // Where char is signed, byte 0xE9 would be negative and give a wrong table index;
        // unsigned, it becomes "%E9".
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E || set.find(ch) != std::string_view::npos) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
}

std::string percent_encode(std::string_view text, std::string_view set) {
    std::string out;
    percent_encode_into(out, text, set);
    return out;
}

// Keeps empty pieces and yields at least one, so callers may use back() unchecked: "a..b" gives
// "a", "", "b". The pieces are views into the caller's text and must not outlive it.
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

// ---------------------------------------------------------------- hosts

std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // The prefix picks the base: "0x1F" is 31, "017" is octal 15. A bare "0x" counts as 0.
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
        // The cap also keeps v from wrapping on long digit strings, as one more step from 2^33
        // stays far inside 64 bits.
        if (v > (1ULL << 33)) v = 1ULL << 33;  // past 2^32 fails the range checks anyway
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

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// Takes the text without its brackets. Pieces are read left to right, `compress` notes where "::"
// stood, and the pieces after it are moved to the end afterwards. A second "::", too many pieces,
// or fewer than eight without "::" gives nothing.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
    auto slot = [&](int i) -> std::uint16_t& { return address[static_cast<std::size_t>(i)]; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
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
            if (length == 0) return std::nullopt;
            // The dot shows that the digits just read began a dotted IPv4 tail, so step back and
            // read them again as decimal. The tail fills two pieces, so piece may be at most 6.
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (p < in.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    int n = at(p) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = n;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + n;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share one piece: "1.2" gives 1 * 256 + 2 = 0x0102.
                slot(piece) = static_cast<std::uint16_t>(slot(piece) * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single ':' needs something after it, so "1:2:" is refused. In "1::" the second ':'
            // is left for the top of the loop.
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        slot(piece) = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Swaps the pieces read after "::" with zeros, from the end backwards. For "::1", compress
        // is 1 and piece is 2, so one swap moves the 1 from slot 1 to slot 7.
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(slot(piece), slot(*compress + swaps - 1));
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is compressed.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
        // best_len starts at 1, so a lone zero does not win, and the strict comparison keeps the
        // earlier of two equal runs.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // Past the start, the piece before has already written one ':', so one more completes
            // the "::". The pieces 1,0,0,0,0,0,0,2 come out as "[1::2]".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        unsigned v = a[static_cast<std::size_t>(i)];
        std::string piece;
        do {
            piece.insert(piece.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

bool forbidden_domain_code_point(unsigned char c) {
    switch (c) {
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
        case '%':
        case ' ':
            return true;
        default:
            return c <= 0x1F || c == 0x7F;
    }
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool plain = true;
    for (unsigned char c : domain) plain = plain && c < 0x80;
    // An "xn--" label is ASCII but still goes through ICU, since its encoded part has to be
    // checked.
    for (auto label : split(domain, '.'))
        if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' &&
            label[3] == '-')
            plain = false;
    std::string result;
    if (plain) {
        for (char c : domain) result.push_back(lower(c));
    } else {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                          UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        if (U_FAILURE(status)) return std::nullopt;
        std::string out(domain.size() * 4 + 64, '\0');
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        // ICU reports a buffer that is too small through status, so n may be used only after the
        // check below. Closing the handle before that check keeps a failed conversion from leaking
        // it.
        int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                           out.data(), static_cast<int32_t>(out.size()), &info, &status);
        uidna_close(idna);
        // CheckHyphens and VerifyDnsLength are off for URLs.
        const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
        result.assign(out.data(), static_cast<std::size_t>(n));
    }
    // A name can vanish in the mapping: a lone soft hyphen (U+00AD) maps to nothing.
    if (result.empty()) return std::nullopt;
    // Decoding can bring delimiters into the name, and neither route above rules them all out:
    // "a%2Fb" arrives as "a/b" and is refused here.
    for (unsigned char c : result)
        if (forbidden_domain_code_point(c)) return std::nullopt;
    return result;
}

std::optional<std::string> parse_host(std::string_view input) {
    if (input.empty()) return std::nullopt;
    if (input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::nullopt;
        return serialize_ipv6(*v6);
    }
    std::string decoded = percent_decode(input);
    if (!is_valid_utf8(decoded)) return std::nullopt;
    auto ascii = domain_to_ascii(decoded);
    if (!ascii) return std::nullopt;
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---------------------------------------------------------------- paths

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
    if (s == "..") return true;
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Appends the segments of `input` (a path without query or fragment) to
// `segments`, resolving dot segments the standard's way.
void parse_path_into(std::vector<std::string>& segments, std::string_view input) {
    // Expects the text without its leading slash. The final pass leaves a segment whatever it
    // finds, so an empty input gives "/", and a closing dot segment keeps its slash: "a/b/.."
    // gives "/a/". Climbing above the root is ignored.
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < input.size() && !is_slash(input[end])) ++end;
        const std::string_view seg = input.substr(start, end - start);
        const bool last = end >= input.size();
        if (double_dot(seg)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (single_dot(seg)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(percent_encode(seg, kPathSet));
        }
        if (last) break;
        start = end + 1;
    }
}

struct Rest {
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

Rest split_rest(std::string_view s) {
    Rest r;
    // The fragment is cut first because a '?' after '#' belongs to it: "a#b?c" has the fragment
    // "b?c" and no query.
    if (auto hash = s.find('#'); hash != std::string_view::npos) {
        r.fragment = s.substr(hash + 1);
        s = s.substr(0, hash);
    }
    if (auto q = s.find('?'); q != std::string_view::npos) {
        r.query = s.substr(q + 1);
        s = s.substr(0, q);
    }
    r.path = s;
    return r;
}

void set_query_and_fragment(Url& url, const Rest& rest) {
    if (rest.query) url.query = percent_encode(*rest.query, kQuerySpecialSet);
    if (rest.fragment) url.fragment = percent_encode(*rest.fragment, kFragmentSet);
}

// Parses "userinfo@host:port" and what follows it into `url`.
bool parse_authority_and_rest(Url& url, std::string_view s) {
    while (!s.empty() && is_slash(s.front())) s.remove_prefix(1);
    std::size_t end = 0;
    while (end < s.size() && !is_slash(s[end]) && s[end] != '?' && s[end] != '#') ++end;
    std::string_view authority = s.substr(0, end);
    std::string_view rest = s.substr(end);

    // The last '@' divides credentials from host, so "a@b@host" has the username "a%40b". Within
    // the credentials the first ':' divides, so "u:p:q" has the password "p%3Aq".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        auto colon = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, colon), kUserinfoSet);
        if (colon != std::string_view::npos)
            url.password = percent_encode(userinfo.substr(colon + 1), kUserinfoSet);
        if (url.password && url.password->empty()) url.password.reset();
        if (authority.empty()) return false;
    }

    // A ':' inside brackets belongs to an IPv6 address; in "[::1]:80" only the one after ']'
    // starts the port.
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
    auto host = parse_host(authority.substr(0, colon));
    if (!host) return false;
    url.host = std::move(*host);
    if (colon != std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        if (!port.empty()) {
            std::uint32_t v = 0;
            for (char c : port) {
                if (!is_digit(c)) return false;
                v = v * 10 + static_cast<std::uint32_t>(c - '0');
                // Tested at each digit, so a long port is refused before v can overflow.
                if (v > 65535) return false;
            }
            url.explicit_port = true;
            if (v != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(v);
        }
    }
    Rest r = split_rest(rest);
    std::string_view path = r.path;
    if (!path.empty() && is_slash(path.front())) path.remove_prefix(1);
    parse_path_into(url.path, path);
    set_query_and_fragment(url, r);
    return true;
}

// A reference without a scheme (or with the base's special scheme and no
// "//") against a special base.
std::optional<Url> parse_relative(std::string_view input, const Url& base) {
    // The base must have a host, which parse_url checks before calling. The base's fragment is not
    // carried over, and its query is kept only when the reference has neither path nor query.
    Url url;
    url.scheme = base.scheme;
    if (input.size() >= 2 && is_slash(input[0]) && is_slash(input[1])) {
        if (!parse_authority_and_rest(url, input)) return std::nullopt;
        return url;
    }
    url.username = base.username;
    url.password = base.password;
    url.host = base.host;
    url.port = base.port;
    Rest r = split_rest(input);
    if (!r.path.empty() && is_slash(r.path.front())) {
        parse_path_into(url.path, r.path.substr(1));
    } else if (!r.path.empty()) {
        url.path = base.path;
        // The reference replaces the base's last segment: "c" against "/a/b" gives "/a/c".
        if (!url.path.empty()) url.path.pop_back();
        parse_path_into(url.path, r.path);
    } else {
        url.path = base.path;
        if (!r.query) url.query = base.query;
    }
    set_query_and_fragment(url, r);
    return url;
}

}  // namespace

bool Url::special() const { return special_scheme(scheme); }

std::string Url::path_text() const {
    if (!host && !special()) return opaque;
    std::string out;
    for (const auto& seg : path) {
        out += '/';
        out += seg;
    }
    return out.empty() ? "/" : out;
}

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (!host && !special()) return out + opaque;
    out += "//";
    if (!username.empty() || password) {
        out += username;
        if (password) out += ":" + *password;
        out += '@';
    }
    // A Url with a special scheme must have a host by now; parse_url sets one on each such Url it
    // returns.
    out += *host;
    if (port) out += ":" + std::to_string(*port);
    out += path_text();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::uint16_t Url::port_or_default() const {
    if (port) return *port;
    return default_port(scheme).value_or(0);
}

std::optional<Url> parse_url(std::string_view text, const Url* base) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    // The views below point into this copy, while the returned Url owns its strings. Tabs and line
    // breaks go before the scheme is sought, so a scheme broken across lines still reads as one
    // word.
    std::string input;
    input.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
    std::string_view in = input;

    std::optional<std::string> scheme;
    if (!in.empty() && is_alpha(in[0])) {
        std::size_t i = 1;
        while (i < in.size() &&
               (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.'))
            ++i;
        // Without the ':' these letters only begin a relative reference. With it they are a scheme
        // even if they look like a host: "localhost:8080/x" gets the scheme "localhost" and the
        // opaque text "8080/x".
        if (i < in.size() && in[i] == ':') {
            scheme.emplace();
            for (std::size_t k = 0; k < i; ++k) scheme->push_back(lower(in[k]));
            in.remove_prefix(i + 1);
        }
    }
    const bool base_usable = base != nullptr && base->special() && base->host.has_value();
    if (!scheme) {
        if (!base_usable) return std::nullopt;
        return parse_relative(in, *base);
    }
    Url url;
    url.scheme = *scheme;
    if (!special_scheme(url.scheme)) {
        url.opaque = std::string(in);
        return url;
    }
    if (base_usable && base->scheme == url.scheme && !(in.size() >= 2 && is_slash(in[0]) && is_slash(in[1])))
        return parse_relative(in, *base);
    if (!parse_authority_and_rest(url, in)) return std::nullopt;
    return url;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The text is read once, so decoded output is not decoded again: "%2541" gives "%41". The
        // bound leaves a cut-off escape such as "%4" as it stands.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    // Only the first '=' divides: "a=b=c&&d" gives ("a", "b=c") and ("d", "").
    for (auto seq : split(query, '&')) {
        if (seq.empty()) continue;
        auto eq = seq.find('=');
        std::string name(seq.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : seq.substr(eq + 1));
        // Must come before decoding; the other way round, "%2B" would end as a space instead of
        // '+'.
        for (auto* s : {&name, &value})
            for (char& c : *s)
                if (c == '+') c = ' ';
        out.emplace_back(to_valid_utf8(percent_decode(name)), to_valid_utf8(percent_decode(value)));
    }
    return out;
}

}  // namespace korvessa::util
