/*
 * Finds out whether a domain publishes SPF and DMARC records. collect_dns cleans the name, then
 * for each check looks up TXT records, falls back to the parent domain when there are none, and
 * judges the texts by their leading tag. Each lookup starts a c-ares query and drives its sockets
 * with poll until the callback fills the local Query. When the name's own lookup fails, the answer
 * is an empty optional, so a network fault is not reported as a missing record.
 */
#include "reports/audit/dns_mail.hpp"

#include <ares.h>
#include <arpa/nameser.h>
#include <poll.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "scanner/parser/text.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace {

void dns_debug_line(const std::string& line) { spdlog::debug("[korvessa_lib::reports::dns] {}", line); }

// c-ares needs its global setup before the first channel; call_once keeps it to one run even when
// resolvers are created on several threads.
void library_init() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// Passed to the callback by address, so it must stay in place until done is true. A good reply
// that cannot be parsed replaces status with the parse error.
struct Query {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> texts;
};

// Runs inside ares_search or ares_process_fd. done is set before any return, failures included,
// since the loop in lookup_txt ends on nothing else.
void on_answer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    auto* q = static_cast<Query*>(arg);
    q->done = true;
    q->status = status;
    if (status != ARES_SUCCESS) return;
    ares_txt_ext* list = nullptr;
    const int rc = ares_parse_txt_reply_ext(abuf, alen, &list);
    if (rc == ARES_ENODATA) return;  // an answer without TXT data: an empty list
    if (rc != ARES_SUCCESS) {
        q->status = rc;
        return;
    }
    // A record sent as several character-strings reads as one text.
    std::vector<std::string> joined;
    for (ares_txt_ext* t = list; t != nullptr; t = t->next) {
        // record_start marks the first piece of a record; later pieces are appended, so "v=spf1
        // inc" and "lude:x -all" become one text.
        if (t->record_start != 0 || joined.empty()) joined.emplace_back();
        joined.back().append(reinterpret_cast<const char*>(t->txt), t->length);
    }
    ares_free_data(list);
    // Texts that are not valid UTF-8 are dropped one by one; if all go, lookup_with_parent treats
    // the answer as having no records.
    for (auto& text : joined)
        if (util::is_valid_utf8(text)) q->texts.push_back(std::move(text));
}

using util::ascii_lower;

// The tag must be given in lower case, since only the text is lowered. With "  V=SPF1 -all" i
// stops at 2 and the next six characters lower to "v=spf1", a match; a tag further inside the text
// does not count.
bool has_tag(const std::vector<std::string>& texts, std::string_view tag) {
    for (const auto& t : texts) {
        std::string_view rest = t;
        std::size_t i = 0;
        while (i < rest.size()) {
            std::size_t next = i;
            if (!scanner::parser::text::is_white_space(scanner::parser::text::next_char(rest, next))) break;
            i = next;
        }
        if (ascii_lower(rest.substr(i, tag.size())) == tag) return true;
    }
    return false;
}

}  // namespace

struct DnsResolver::Impl {
    ares_channel channel = nullptr;
    ~Impl() {
        if (channel != nullptr) ares_destroy(channel);
    }
};

DnsResolver::DnsResolver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DnsResolver::~DnsResolver() = default;

Result<std::unique_ptr<DnsResolver>> DnsResolver::create(const DnsResolverOptions& options) {
    library_init();
    ares_options opts{};
    int mask = 0;
    if (options.timeout) {
        opts.timeout = static_cast<int>(options.timeout->count());
        mask |= ARES_OPT_TIMEOUTMS;
    }
    if (options.tries) {
        opts.tries = *options.tries;
        mask |= ARES_OPT_TRIES;
    }
    std::vector<char*> domains;
    if (options.search_domains) {
        // The pointers borrow from options, which stays alive for the ares_init_options call. An
        // empty list still sets the mask, which replaces the system's search list with none.
        for (const auto& d : *options.search_domains) domains.push_back(const_cast<char*>(d.c_str()));
        opts.domains = domains.data();
        opts.ndomains = static_cast<int>(domains.size());
        mask |= ARES_OPT_DOMAINS;
    }
    auto impl = std::make_unique<Impl>();
    int rc = ares_init_options(&impl->channel, &opts, mask);
    if (rc != ARES_SUCCESS) return Error(std::string(ares_strerror(rc)));
    if (options.servers) {
        rc = ares_set_servers_ports_csv(impl->channel, options.servers->c_str());
        if (rc != ARES_SUCCESS) return Error(std::string(ares_strerror(rc)));
    }
    return std::unique_ptr<DnsResolver>(new DnsResolver(std::move(impl)));
}

TxtLookupOutcome DnsResolver::lookup_txt(std::string_view name) {
    const std::string n(name);
    Query q;
    // ares_search may answer before it returns, in which case the loop below does not run.
    ares_search(impl_->channel, n.c_str(), ns_c_in, ns_t_txt, &on_answer, &q);
    while (!q.done) {
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(impl_->channel, socks, ARES_GETSOCK_MAXNUM);
        std::vector<pollfd> fds;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
            if (events != 0) fds.push_back({socks[i], events, 0});
        }
        timeval tv{};
        timeval* left = ares_timeout(impl_->channel, nullptr, &tv);
        // Sleeps until c-ares' next time-out: 2 s and 500000 us give 2500 ms. With no time-out
        // pending it wakes after a second.
        const int wait_ms =
            left == nullptr ? 1000 : static_cast<int>(left->tv_sec * 1000 + left->tv_usec / 1000);
        const int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready <= 0) {
            ares_process_fd(impl_->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
            continue;
        }
        // Errors and hang-ups are passed as readable, so that c-ares reads the socket and notices
        // the failure itself.
        for (const auto& p : fds)
            ares_process_fd(impl_->channel,
                            (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0 ? p.fd : ARES_SOCKET_BAD,
                            (p.revents & POLLOUT) != 0 ? p.fd : ARES_SOCKET_BAD);
    }
    if (q.status == ARES_SUCCESS) return {TxtLookupOutcome::Records{std::move(q.texts)}};
    if (q.status == ARES_ENOTFOUND || q.status == ARES_ENODATA) return {TxtLookupOutcome::NoRecords{}};
    const std::string message = ares_strerror(q.status);
    dns_debug_line("TXT lookup for " + n + " failed: " + message);
    return {TxtLookupOutcome::Failed{message}};
}

std::optional<std::string> parent_domain(std::string_view name) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;                      // one piece
    if (name.find('.', dot + 1) == std::string_view::npos) return std::nullopt;  // two pieces
    return std::string(name.substr(dot + 1));
}

bool has_spf_record(const std::vector<std::string>& texts) { return has_tag(texts, "v=spf1"); }
bool has_dmarc_record(const std::vector<std::string>& texts) { return has_tag(texts, "v=dmarc1"); }

namespace {

// The name's outcome, replaced by the parent's when the name has no TXT
// record at all and the parent has some.
TxtLookupOutcome lookup_with_parent(DnsResolver& resolver, const std::string& name,
                                    const std::optional<std::string>& parent_name) {
    auto outcome = resolver.lookup_txt(name);
    const auto* records = std::get_if<TxtLookupOutcome::Records>(&outcome.value);
    // A failed lookup does not count as nothing: it is returned as it is, without asking the
    // parent.
    const bool nothing = std::holds_alternative<TxtLookupOutcome::NoRecords>(outcome.value) ||
                         (records != nullptr && records->texts.empty());
    if (nothing && parent_name) {
        auto parent = resolver.lookup_txt(*parent_name);
        const auto* found = std::get_if<TxtLookupOutcome::Records>(&parent.value);
        // A parent that fails or has no texts changes nothing; the name's own outcome stands.
        if (found != nullptr && !found->texts.empty()) return parent;
    }
    return outcome;
}

std::optional<bool> judge(const TxtLookupOutcome& outcome, bool (*has)(const std::vector<std::string>&)) {
    if (const auto* r = std::get_if<TxtLookupOutcome::Records>(&outcome.value)) return has(r->texts);
    if (std::holds_alternative<TxtLookupOutcome::NoRecords>(outcome.value)) return false;
    return std::nullopt;
}

}  // namespace

Result<DnsMailRecords> collect_dns(DnsResolver& resolver, std::string_view domain,
                                   std::string_view collected_at) {
    std::string name = util::trim_unicode(domain);
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return Error("invalid input: DNS collection requires a non-empty domain");
    dns_debug_line("collect_dns for " + name + " at " + std::string(collected_at));
    const auto parent = parent_domain(name);
    DnsMailRecords out;
    out.spf = judge(lookup_with_parent(resolver, name, parent), &has_spf_record);
    std::optional<std::string> dmarc_parent;
    if (parent) dmarc_parent = "_dmarc." + *parent;
    out.dmarc = judge(lookup_with_parent(resolver, "_dmarc." + name, dmarc_parent), &has_dmarc_record);
    return out;
}

}  // namespace korvessa::reports
