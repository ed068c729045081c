/*
 * Runs one blocking GET through libcurl against addresses fixed beforehand. get_head sets up a
 * fresh handle and hands both callbacks the same Exchange: pinned_on_header records the status and
 * Location, and pinned_on_body stores bytes or ends the transfer on purpose. Such a stop reaches
 * get_head as CURLE_WRITE_ERROR, so the flags left in the Exchange decide whether it was a
 * success, an oversized body or a real failure.
 */
#include "util/pinned_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "util/http_client.hpp"
#include "util/text.hpp"

namespace korvessa::util {

namespace {

// The front loses only spaces and tabs, the back line ends as well, because libcurl passes header
// lines with their CRLF still attached.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// State of one transfer, shared by both callbacks through a raw pointer; it must stay in place
// until curl_easy_perform returns.
struct Exchange {
    std::optional<std::string> location;
    std::optional<std::uint64_t> body_limit;
    std::string body;
    bool body_too_large = false;
    long status = 0;
    bool head_done = false;
    bool stopped_at_body = false;
    char errbuf[CURL_ERROR_SIZE] = {};
};

// Called by libcurl once per header line, which is not null-terminated, hence the sized view.
// Returning anything but n would abort the transfer.
size_t pinned_on_header(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {  // a new response (after a 1xx): keep only the last
        x->location.reset();
        x->head_done = false;
        auto sp = line.find(' ');
        // Takes the three characters after the first space: "HTTP/1.1 204 No Content" gives 204.
        // Without a space the status is 0, which pinned_on_body treats like any other non-2xx
        // answer.
        x->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        return n;
    }
    // The blank line closes a head. An interim 1xx head sets the flag too, and the next status
    // line clears it again.
    if (line == "\r\n" || line == "\n") {
        x->head_done = true;
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos && !x->location &&
        ascii_iequals(trim_blanks(line.substr(0, colon)), "location"))
        x->location = std::string(trim_blanks(line.substr(colon + 1)));
    return n;
}

// Without a body limit (or for a non-2xx answer) the first body byte ends
// the transfer; with one, the body is kept until it would pass the limit.
size_t pinned_on_body(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (!x->body_limit || x->status < 200 || x->status > 299) {
        x->stopped_at_body = true;
        return 0;
    }
    // With a limit of 10 and 8 bytes held, a chunk of 2 is kept, while a chunk of 3 is refused
    // whole and ends the transfer.
    if (x->body.size() + n > *x->body_limit) {
        x->body_too_large = true;
        return 0;
    }
    x->body.append(data, n);
    return n;
}

// Frees both lists on every way out of get_head, early returns included; curl_slist_free_all
// accepts null.
struct Lists {
    curl_slist* resolve = nullptr;
    curl_slist* connect_to = nullptr;
    ~Lists() {
        curl_slist_free_all(resolve);
        curl_slist_free_all(connect_to);
    }
};

class CurlPinnedTransport final : public PinnedTransport {
   public:
    explicit CurlPinnedTransport(CurlPinnedOptions options) : options_(std::move(options)) { curl_global_init_once(); }

    Result<PinnedResponse> get_head(const PinnedRequest& r) override {
        // libcurl reads a timeout of 0 as no limit at all, so zero must be refused here, before it
        // reaches CURLOPT_TIMEOUT_MS.
        if (r.timeout.count() <= 0) return Error("HTTP request without a time limit");
        if (r.addresses.empty()) return Error("no checked address to connect to");
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
        if (!easy) return Error("out of memory");
        CURL* e = easy.get();
        Exchange x;
        x.body_limit = r.body_limit;
        Lists lists;
        bool ok = true;
        // After the first failed option the rest are skipped, and ok is tested once, before the
        // transfer starts.
        auto set = [&](CURLoption opt, auto value) {
            ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK;
        };

        // host:port:addr[,addr...] fills the handle's name cache, so the
        // connection goes to these addresses and nothing is looked up.
        std::string pin = r.host + ":" + std::to_string(r.port) + ":";
        for (std::size_t i = 0; i < r.addresses.size(); ++i) {
            if (i > 0) pin += ',';
            const auto& a = r.addresses[i];
            // IPv6 addresses go in brackets so that their colons are not taken for the separators
            // of the entry.
            pin += a.v6 ? "[" + a.to_string() + "]" : a.to_string();
        }
        lists.resolve = curl_slist_append(nullptr, pin.c_str());
        for (const auto& c : options_.connect_to) {
            auto* next = curl_slist_append(lists.connect_to, c.c_str());
            // A failed append returns null and leaves the old list intact, so lists.connect_to is
            // overwritten only on success; otherwise its entries would leak.
            if (next == nullptr) return Error("out of memory");
            lists.connect_to = next;
        }
        if (lists.resolve == nullptr) return Error("out of memory");

        set(CURLOPT_URL, r.url.c_str());
        set(CURLOPT_RESOLVE, lists.resolve);
        if (lists.connect_to != nullptr) set(CURLOPT_CONNECT_TO, lists.connect_to);
        set(CURLOPT_PROXY, "");  // an environment proxy would look the name up itself
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_ERRORBUFFER, x.errbuf);
        set(CURLOPT_HTTPGET, 1L);
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<long long>(r.timeout.count(), LONG_MAX)));
        if (!r.user_agent.empty()) set(CURLOPT_USERAGENT, r.user_agent.c_str());
        set(CURLOPT_HEADERFUNCTION, &pinned_on_header);
        set(CURLOPT_HEADERDATA, static_cast<void*>(&x));
        set(CURLOPT_WRITEFUNCTION, &pinned_on_body);
        set(CURLOPT_WRITEDATA, static_cast<void*>(&x));
        if (options_.ca_file) set(CURLOPT_CAINFO, options_.ca_file->c_str());
        if (!ok) return Error("could not configure the HTTP transfer");

        CURLcode code = curl_easy_perform(e);
        // Must come before the general failure test below, which would report the same
        // CURLE_WRITE_ERROR under libcurl's own code.
        if (code == CURLE_WRITE_ERROR && x.body_too_large) return make_error("response body too large", kPinnedBodyTooLarge);
        // Only a time limit hit after the head, with a body wanted, gets the special code. One hit
        // earlier keeps CURLE_OPERATION_TIMEDOUT.
        if (code == CURLE_OPERATION_TIMEDOUT && x.head_done && r.body_limit)
            return make_error(x.errbuf[0] != '\0' ? std::string(x.errbuf) : std::string(curl_easy_strerror(code)),
                              kPinnedBodyTimedOut);
        // A write error caused by stopping at the first body byte counts as success, since the
        // complete head is all that was wanted.
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && x.stopped_at_body && x.head_done))
            return make_error(x.errbuf[0] != '\0' ? std::string(x.errbuf) : std::string(curl_easy_strerror(code)),
                              static_cast<int>(code));
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        PinnedResponse out;
        out.status = static_cast<int>(status);
        out.location = std::move(x.location);
        out.body = std::move(x.body);
        curl_off_t pre = 0, start = 0;
        curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pre);
        curl_easy_getinfo(e, CURLINFO_STARTTRANSFER_TIME_T, &start);
        // Both times are microseconds since the start of the transfer: 40000 before sending and
        // 52000 at the first byte give 12.0 ms. A start that is not later than pre gives 0.
        out.head_ms = static_cast<double>(start > pre ? start - pre : 0) / 1000.0;
        return out;
    }

   private:
    CurlPinnedOptions options_;
};

}  // namespace

// Takes an int because errors carry their code that way. The negative kPinned codes and
// CURLE_OPERATION_TIMEDOUT fall to the default and give false.
bool is_connection_failure(int curl_code) {
    switch (curl_code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return true;
        default:
            return false;
    }
}

std::shared_ptr<PinnedTransport> make_curl_pinned_transport(CurlPinnedOptions options) {
    return std::make_shared<CurlPinnedTransport>(std::move(options));
}

}  // namespace korvessa::util
