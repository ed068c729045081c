#pragma once
// SPF and DMARC: TXT lookups of the website's domain (and of its parent
// when the name has no TXT record at all) through c-ares. Blocking; run on
// the blocking pool.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace korvessa::reports {

struct DnsResolverOptions {
    // "host:port,..." in place of the system's name servers; tests only.
    std::optional<std::string> servers;
    // Per-try time limit and number of tries in place of the resolver's
    // defaults; tests only (the product keeps c-ares' defaults).
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<int> tries;
    // Replaces the system's search list (an empty list: none); tests only.
    std::optional<std::vector<std::string>> search_domains;
};

struct TxtLookupOutcome {
    struct Records {
        std::vector<std::string> texts;
    };
    struct NoRecords {};
    struct Failed {
        std::string message;
    };
    std::variant<Records, NoRecords, Failed> value;
};

// One resolver for one report, built from the system DNS configuration.
class DnsResolver {
   public:
    // Error: the configuration could not be read or the channel not built.
    static Result<std::unique_ptr<DnsResolver>> create(const DnsResolverOptions& options = {});
    ~DnsResolver();
    DnsResolver(const DnsResolver&) = delete;
    DnsResolver& operator=(const DnsResolver&) = delete;

    // The TXT records of `name` (relative: the search list applies).
    TxtLookupOutcome lookup_txt(std::string_view name);

    struct Impl;

   private:
    explicit DnsResolver(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct DnsMailRecords {
    std::optional<bool> spf;    // none: not assessed
    std::optional<bool> dmarc;  // none: not assessed
    friend bool operator==(const DnsMailRecords&, const DnsMailRecords&) = default;
};

// Error: "invalid input: DNS collection requires a non-empty domain".
Result<DnsMailRecords> collect_dns(DnsResolver& resolver, std::string_view domain,
                                   std::string_view collected_at);

std::optional<std::string> parent_domain(std::string_view name);
bool has_spf_record(const std::vector<std::string>& texts);
bool has_dmarc_record(const std::vector<std::string>& texts);

}  // namespace korvessa::reports
