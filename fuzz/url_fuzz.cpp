// Arbitrary bytes as web addresses and pasted Maps links.
// Input layout: lines. The whole input is one address (the parser drops line
// feeds) and a pasted link; the first line is also a base for the second;
// every line after the first is a Location header the Maps-link walk meets,
// hop after hop, from a stand-in transport (nothing is sent anywhere).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/link_resolver.hpp"
#include "util/net_guard.hpp"
#include "util/url.hpp"

namespace {

using namespace korvessa;
using namespace korvessa::util;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Every name resolves to one public address.
class FixedResolver final : public HostResolver {
   public:
    Result<std::vector<IpAddress>> resolve(const std::string&, std::chrono::milliseconds) override {
        return std::vector<IpAddress>{*IpAddress::parse("142.250.1.1")};
    }
};

// Answers each hop with the next scripted Location (none when they run out).
class ScriptedTransport final : public PinnedTransport {
   public:
    explicit ScriptedTransport(std::vector<std::string> locations) : locations_(std::move(locations)) {}
    Result<PinnedResponse> get_head(const PinnedRequest& request) override {
        // The walk asks only for what passed its checks.
        check(request.url.rfind("https://", 0) == 0);
        check(!request.addresses.empty());
        PinnedResponse r;
        r.status = 302;
        if (next_ < locations_.size()) r.location = locations_[next_++];
        return r;
    }

   private:
    std::vector<std::string> locations_;
    std::size_t next_ = 0;
};

void check_url(const Url& url) {
    // What we write must read back to itself.
    const std::string once = url.serialize();
    auto again = parse_url(once);
    check(again.has_value());
    check(again->serialize() == once);
    check(url.path_text().size() <= once.size());
}

void check_location(const std::optional<MapsLinkLocation>& found) {
    if (!found) return;
    check(found->latitude >= -90.0 && found->latitude <= 90.0);
    check(found->longitude >= -180.0 && found->longitude <= 180.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t lf = text.find('\n', start);
        lines.emplace_back(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }

    auto url = parse_url(text);
    if (url) {
        check_url(*url);
        (void)check_maps_redirect(*url);
        if (url->host) (void)is_google_maps_host(*url->host);
        if (url->query) (void)parse_form_urlencoded(*url->query);
    }
    if (lines.size() >= 2) {
        if (auto base = parse_url(lines[0])) {
            if (auto joined = parse_url(lines[1], &*base)) check_url(*joined);
        }
    }

    (void)is_maps_link(text);
    check_location(parse_maps_coordinates(text, kConsentDepth));
    (void)parse_form_urlencoded(text);
    (void)percent_decode(text);
    (void)decode_place_name(text);
    (void)is_google_maps_host(text);
    if (auto v = read_decimal_number(text)) (void)std::isfinite(*v);
    if (auto ip = IpAddress::parse(text)) {
        auto back = IpAddress::parse(ip->to_string());
        check(back && *back == *ip);
        (void)is_private_or_reserved_ip(*ip);
    }
    // A host of "." passes as the empty name: the lookup's answers are checked.
    if (auto guarded = public_http_host(text); guarded && guarded->literal)
        check(!is_private_or_reserved_ip(*guarded->literal));

    LinkResolverServices services;
    services.resolver = std::make_shared<FixedResolver>();
    services.transport = std::make_shared<ScriptedTransport>(std::vector<std::string>(lines.begin() + 1, lines.end()));
    if (auto walked = resolve_maps_link(lines[0], services)) check_location(*walked);
    return 0;
}
