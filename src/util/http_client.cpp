/*
 * Runs HTTP transfers through one libcurl multi handle that a single background thread drives. A
 * caller's start validates the request, queues a Transfer under the mutex and wakes the thread,
 * which configures an easy handle, adds it to the multi handle and keeps the Transfer in a map by
 * id until it finishes, is cancelled or the client shuts down. libcurl passes header lines and
 * body bytes to callbacks that fill the Transfer's response; a same-origin redirect sends the same
 * Transfer through the setup again with a new handle. The mutex is never held while a caller's
 * callback runs.
 */
#include "util/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "util/text.hpp"

namespace korvessa::util {

namespace {

// The result is a view into the argument's memory. on_header copies it into a string at once,
// because libcurl's buffer is only valid during the call.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool is_token(std::string_view s) {
    // all_of answers true for an empty range, so an empty method or header name has to be refused
    // here.
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
}

// A CR or LF in a value would end the header line and begin another one. A NUL would cut the value
// short, since the line goes to curl_slist_append as a C string.
bool has_line_break(std::string_view s) {
    return s.find('\r') != std::string_view::npos || s.find('\n') != std::string_view::npos ||
           s.find('\0') != std::string_view::npos;
}

// Checks what can be checked before a transfer starts. The texts never quote
// the URL: a query string may hold a key.
Result<void> validate(const HttpRequest& r) {
    if (r.timeout.count() <= 0) return Error("HTTP request without a time limit");
    if (!is_token(r.method)) return Error("invalid HTTP method");
    for (const auto& [name, value] : r.headers)
        if (!is_token(name) || has_line_break(value)) return Error("invalid HTTP header");
    // Basic authentication joins the two parts as user:password and the reader splits at the first
    // colon. User "a:b" with password "c" would arrive as user "a" with password "b:c".
    if (r.basic_auth &&
        (has_line_break(r.basic_auth->user) || r.basic_auth->user.find(':') != std::string::npos))
        return Error("invalid HTTP basic authentication user");

    CURLU* u = curl_url();
    if (u == nullptr) return Error("out of memory");
    Result<void> out;
    // With no flags set, a URL without a scheme is an error; libcurl does not guess one.
    if (curl_url_set(u, CURLUPART_URL, r.url.c_str(), 0) != CURLUE_OK) {
        out = Error("invalid URL");
    } else {
        char* scheme = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr ||
            (std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0)) {
            out = Error("unsupported URL scheme");
        } else {
            char* user = nullptr;
            char* password = nullptr;
            // One of the two parts is enough to refuse the URL. A part that is absent leaves its
            // pointer null, which curl_free accepts.
            bool has_user = curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_OK;
            bool has_password = curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
            if (has_user || has_password) out = Error("URL must not carry credentials");
            curl_free(user);
            curl_free(password);
        }
        curl_free(scheme);
    }
    curl_url_cleanup(u);
    return out;
}

// Scheme, host (lower case) and port, the port filled in from the scheme.
std::optional<std::string> origin_of(const std::string& url) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<std::string> out;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        out = ascii_lower(scheme) + "://" + ascii_lower(host) + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return out;
}

// Other 3xx codes, such as 304, are handed to the caller as ordinary answers even when redirects
// are followed.
bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request from start to its report, across all redirect hops. libcurl keeps raw pointers to
// this object, its error buffer, its header list and the request body, so it lives behind a
// unique_ptr and its address stays the same while ownership moves between queue, map and local
// variables.
struct Transfer {
    TransferId id = 0;
    HttpRequest request;
    std::optional<std::string> origin;  // of the first URL, for same-origin redirects
    int redirects_followed = 0;
    HttpCallback done;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    HttpResponse response;
    bool body_too_large = false;
    bool head_done = false;  // the final response's header block has ended
    char errbuf[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        release_handle();
        // The password is wiped before its memory goes back.
        if (request.basic_auth) {
            auto& p = request.basic_auth->password;
            std::fill(p.begin(), p.end(), '\0');
        }
    }

    // The easy handle goes first because it still refers to the header list. Clearing both
    // pointers lets the destructor or a later hop call this again without a double free.
    void release_handle() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (header_list != nullptr) curl_slist_free_all(header_list);
        easy = nullptr;
        header_list = nullptr;
    }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // The limit applies to decoded bytes, as libcurl unpacks the content before this call. A body
    // of exactly max_body_bytes passes and one byte more fails. The chunk that crosses the limit
    // is dropped whole, so the stored body never exceeds it.
    if (t->response.body.size() + n > t->request.max_body_bytes) {
        t->body_too_large = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    t->response.body.append(data, n);
    return n;
}

// libcurl calls this once per header line, including the status line and the blank line at the
// end. "Content-Type: text/html" is stored as the pair "Content-Type" and "text/html"; a line
// without a colon is skipped. Returning anything but n would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response of the chain (100 Continue, a redirect): keep only the last.
        t->response.headers.clear();
        t->head_done = false;
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        t->head_done = true;
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
    return n;
}

// POST, PUT and PATCH count even with an empty body, so that they go out with an explicit length
// of zero.
bool method_has_body(const HttpRequest& r) {
    return !r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
}

// Builds the easy handle from t.request and stores it in t. On failure whatever was already
// created stays in t, and its destructor frees it. The handle and list pointers must be null on
// entry, which follow ensures with release_handle.
Result<void> configure(Transfer& t) {
    t.easy = curl_easy_init();
    if (t.easy == nullptr) return Error("out of memory");
    CURL* e = t.easy;
    const HttpRequest& r = t.request;
    bool ok = true;
    // The first failing option makes ok false and the remaining calls are skipped, so one check at
    // the end covers them all.
    auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK; };

    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, t.errbuf);
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    // long has 32 bits on some platforms, so a longer limit is capped at LONG_MAX instead of
    // wrapping to a wrong or negative value.
    auto ms = std::min<long long>(r.timeout.count(), LONG_MAX);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed by hand (see CurlHttpClient::follow), never by libcurl.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_TCP_KEEPALIVE, 1L);

    // HEAD needs NOBODY, because a mere change of the verb would leave libcurl waiting for a reply
    // body. POST has no branch here: setting POSTFIELDS below already makes the request a POST.
    // CUSTOMREQUEST replaces only the verb.
    if (r.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (r.method != "POST") {
        set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    // libcurl does not copy POSTFIELDS, so request.body must stay unchanged until the transfer is
    // over. The explicit size lets the body contain NUL bytes.
    if (method_has_body(r)) {
        set(CURLOPT_POSTFIELDS, r.body.data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }

    auto append = [&](const std::string& line) {
        // On failure curl_slist_append returns null and leaves the old list intact. The old
        // pointer is kept so that the list can still be freed.
        curl_slist* next = curl_slist_append(t.header_list, line.c_str());
        if (next == nullptr)
            ok = false;
        else
            t.header_list = next;
    };
    for (const auto& [name, value] : r.headers) append(name + ": " + value);
    append("Expect:");  // no 100-continue round trip for larger bodies
    set(CURLOPT_HTTPHEADER, t.header_list);

    if (r.basic_auth) {
        set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        set(CURLOPT_USERNAME, r.basic_auth->user.c_str());
        set(CURLOPT_PASSWORD, r.basic_auth->password.c_str());
    }
    if (!ok) return Error("could not configure the HTTP transfer");
    return {};
}

// Most callbacks run on the client thread, where an escaping exception would end the whole
// process. It is logged instead, and the other transfers go on. An empty std::function lands here
// too, as bad_function_call.
void report(HttpCallback& done, HttpResult result) {
    try {
        done(std::move(result));
    } catch (const std::exception& e) {
        std::cerr << "[HTTP] Transfer callback failed: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "[HTTP] Transfer callback failed\n";
    }
}

class CurlHttpClient final : public HttpClient {
   public:
    CurlHttpClient() {
        curl_global_init_once();
        multi_ = curl_multi_init();
        if (multi_ == nullptr) throw std::runtime_error("curl_multi_init failed");
        // The thread starts in the constructor body, when all members exist. thread_ is declared
        // before mu_ and the queues, so starting it in the initializer list would let run use them
        // before they are built.
        thread_ = std::thread([this] { run(); });
    }

    // The flag is set under the lock, then the thread is woken and joined, and only then is the
    // multi handle freed, since run still uses it to report the remaining transfers. Because of
    // the join, the client must not be destroyed from one of its own callbacks on that thread.
    ~CurlHttpClient() override {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        thread_.join();
        curl_multi_cleanup(multi_);
    }

    // The id is drawn before validation, so a refused request has one too. In that case the
    // callback has already run on the caller's thread when the id is returned.
    TransferId start(HttpRequest request, HttpCallback done) override {
        TransferId id = next_id_.fetch_add(1);
        if (auto v = validate(request); !v) {
            report(done, v.error());
            return id;
        }
        auto t = std::make_unique<Transfer>();
        t->id = id;
        t->request = std::move(request);
        t->origin = origin_of(t->request.url);
        t->done = std::move(done);
        {
            std::lock_guard lock(mu_);
            if (!stopping_) {
                incoming_.push_back(std::move(t));
            }
        }
        // A queued transfer has been moved from, which leaves t null. A non-null t therefore means
        // that stopping_ was set and the transfer was not queued.
        if (t) {  // the client is shutting down
            report(t->done, Error(std::string(kClientShutDown)));
            return id;
        }
        curl_multi_wakeup(multi_);
        return id;
    }

    // Only notes the id; the client thread does the work, as it alone adds and removes easy
    // handles. During shutdown nothing is noted, because run then ends all remaining transfers
    // itself.
    void cancel(TransferId id) override {
        {
            std::lock_guard lock(mu_);
            if (stopping_) return;
            cancels_.push_back(id);
        }
        curl_multi_wakeup(multi_);
    }

   private:
    void run() {
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> incoming;
            std::vector<TransferId> cancels;
            bool stopping;
            {
                std::lock_guard lock(mu_);
                // Swapping empties the queues in one short step, so callers are not held up while
                // transfers are set up and callbacks run.
                incoming.swap(incoming_);
                cancels.swap(cancels_);
                stopping = stopping_;
            }
            // New transfers begin before cancels are handled. A transfer started and cancelled
            // within the same round is then already in active_ and gets its cancelled report; in
            // the other order the cancel would find nothing and be lost.
            for (auto& t : incoming) begin(std::move(t));
            for (TransferId id : cancels) finish_early(id, std::string(kTransferCancelled));
            if (stopping) break;

            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                // The result is passed by value because complete removes the handle, after which
                // msg is no longer valid.
                if (msg->msg == CURLMSG_DONE) complete(msg->easy_handle, msg->data.result);
            }
            // Sleeps until there is socket activity, a wake-up or one second has passed. A wake-up
            // sent before the poll begins makes it return at once, so a request queued since the
            // swap above does not have to wait.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        std::vector<TransferId> ids;
        // The ids are copied first because finish_early erases from active_, which would
        // invalidate the iterator of a loop over the map.
        for (const auto& [id, t] : active_) ids.push_back(id);
        for (TransferId id : ids) finish_early(id, std::string(kClientShutDown));
    }

    // Used for new requests and for redirect hops. On failure the transfer reports and is freed on
    // return, without ever entering active_.
    void begin(std::unique_ptr<Transfer> t) {
        if (auto r = configure(*t); !r) {
            report(t->done, r.error());
            return;
        }
        if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
            report(t->done, Error("could not start the HTTP transfer"));
            return;
        }
        TransferId id = t->id;
        active_.emplace(id, std::move(t));
    }

    // The transfer leaves the map before its callback runs, so it cannot report a second time. An
    // id that is not in the map is ignored, which covers cancels that come too late.
    void finish_early(TransferId id, std::string why) {
        auto it = active_.find(id);
        if (it == active_.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        curl_multi_remove_handle(multi_, t->easy);
        report(t->done, Error(std::move(why)));
    }

    void complete(CURL* easy, CURLcode code) {
        void* priv = nullptr;
        // The private pointer was set to the Transfer in configure, which leads from libcurl's
        // handle back to its id.
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
        auto* raw = static_cast<Transfer*>(priv);
        auto it = active_.find(raw->id);
        if (it == active_.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        curl_multi_remove_handle(multi_, easy);

        // CURLE_OK means that the exchange worked, whatever the status: a 404 is reported as a
        // response, not as an error.
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (t->request.redirects == HttpRedirects::same_origin && is_followed_redirect(status)) {
                follow(std::move(t), status);
                return;
            }
            t->response.status = static_cast<int>(status);
            report(t->done, std::move(t->response));
            return;
        }
        std::string text;
        // The size limit is tested first because libcurl would only describe it as a write error.
        // After that the detailed message in errbuf is preferred to the general text for the code.
        if (t->body_too_large)
            text = "response body exceeds " + byte_limit_text(t->request.max_body_bytes);
        else if (t->errbuf[0] != '\0')
            text = t->errbuf;
        else
            text = curl_easy_strerror(code);
        if (t->request.keep_failed_body && t->head_done) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            // head_done is also true after an interim 1xx answer. If the connection fails then,
            // there is no real status to show and the transfer fails as usual.
            if (status >= 200) {
                t->response.status = static_cast<int>(status);
                t->response.body_error = std::move(text);
                report(t->done, std::move(t->response));
                return;
            }
        }
        report(t->done, Error(std::move(text)));
    }

    // The next hop of a same-origin redirect, on a fresh handle under the
    // same id; a target elsewhere fails the transfer before it is contacted.
    void follow(std::unique_ptr<Transfer> t, long status) {
        char* location = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
        if (location == nullptr) {  // no usable Location: the 3xx is the answer
            t->response.status = static_cast<int>(status);
            report(t->done, std::move(t->response));
            return;
        }
        // location points into memory of the easy handle, which release_handle frees further down,
        // so it is copied here.
        std::string target(location);
        // With a limit of 3, the counter lets hops 1 to 3 through and the fourth redirect fails.
        if (t->redirects_followed >= kMaxSameOriginRedirects) {
            report(t->done, Error(std::string(kTooManyRedirects)));
            return;
        }
        auto origin = origin_of(target);
        if (!origin || !t->origin || *origin != *t->origin) {
            report(t->done, Error(std::string(kRedirectOffOrigin)));
            return;
        }
        ++t->redirects_followed;
        HttpRequest& r = t->request;
        // A 303 after PUT continues as GET without a body, while a 302 after PUT repeats the PUT
        // with its body. 307 and 308 keep method and body, and HEAD stays HEAD.
        if (r.method != "HEAD" && (status == 303 || ((status == 301 || status == 302) && r.method == "POST"))) {
            r.method = "GET";
            r.body.clear();
        }
        r.url = std::move(target);
        if (auto v = validate(r); !v) {  // a Location with credentials, say
            report(t->done, v.error());
            return;
        }
        // configure overwrites easy and appends to header_list, so without this the old handle
        // would leak and the request's headers would be sent twice.
        t->release_handle();
        t->response = HttpResponse{};
        t->body_too_large = false;
        t->head_done = false;
        t->errbuf[0] = '\0';
        begin(std::move(t));
    }

    // Other threads call only curl_multi_wakeup on it while the client thread is running.
    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::atomic<TransferId> next_id_{1};

    std::mutex mu_;
    std::deque<std::unique_ptr<Transfer>> incoming_;  // GUARDED_BY(mu_)
    std::vector<TransferId> cancels_;                 // GUARDED_BY(mu_)
    bool stopping_ = false;                           // GUARDED_BY(mu_)

    // Owned by the client thread.
    std::unordered_map<TransferId, std::unique_ptr<Transfer>> active_;
};

}  // namespace

std::string byte_limit_text(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

void curl_global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The view points into this response's headers and is valid only while they are unchanged.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (ascii_iequals(k, name)) return std::string_view(v);
    return std::nullopt;
}

HttpResult HttpClient::send(HttpRequest request) {
    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<HttpResult> result;
    };
    // Waiter and callback share ownership of the slot. The waiter may return while the callback is
    // still leaving its lock, and a slot on the stack would be gone by then.
    auto slot = std::make_shared<Slot>();
    start(std::move(request), [slot](HttpResult r) {
        std::lock_guard lock(slot->mu);
        slot->result.emplace(std::move(r));
        slot->cv.notify_all();
    });
    std::unique_lock lock(slot->mu);
    // The condition is tested before sleeping, so a request refused inside start, whose callback
    // has already run on this thread, returns at once.
    slot->cv.wait(lock, [&] { return slot->result.has_value(); });
    return std::move(*slot->result);
}

std::unique_ptr<HttpClient> make_curl_http_client() { return std::make_unique<CurlHttpClient>(); }

}  // namespace korvessa::util
