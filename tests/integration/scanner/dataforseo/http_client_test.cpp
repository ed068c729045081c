// The shared libcurl client against a loopback server.
#include "util/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace korvessa::util {
namespace {

using namespace std::chrono_literals;

class LoopbackServer {
   public:
    LoopbackServer() {
        server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            ++hits_;
            int now = ++active_;
            int seen = most_.load();
            while (now > seen && !most_.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard lock(mu_);
                last_auth_ = req.get_header_value("Authorization");
                last_body_ = req.body;
                last_method_ = req.method;
                last_type_ = req.get_header_value("Content-Type");
            }
            if (req.path == "/slow") {
                std::unique_lock lock(mu_);
                cv_.wait_for(lock, 5s, [&] { return stopping_; });
            }
            if (req.path == "/gather") {  // answers once 40 requests are in
                std::unique_lock lock(mu_);
                ++gathered_;
                cv_.notify_all();
                // Generous: a loaded machine may take seconds to open 40 connections.
                cv_.wait_for(lock, 60s, [&] { return stopping_ || gathered_ >= 40; });
            }
            if (req.path == "/redirect") {
                res.status = std::stoi(req.get_param_value("status"));
                res.set_header("Location", req.get_param_value("to"));
            } else if (req.path == "/loop") {
                res.status = 302;
                res.set_header("Location", "/loop");
            } else if (req.path == "/big")
                res.set_content(std::string(100, 'x'), "text/plain");
            else if (req.path == "/cut" || req.path == "/cut-refusal") {
                // Promises 100 bytes, sends 3 and drops the connection.
                if (req.path == "/cut-refusal") res.status = 401;
                res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
                    sink.write("abc", 3);
                    return false;
                });
            }
            else if (req.path == "/teapot") {
                res.status = 418;
                res.set_content("short and stout", "text/plain");
            } else {
                res.set_header("X-Reply", "yes");
                res.set_content("hello " + req.method, "text/plain");
            }
            --active_;
        };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        server_.Delete(".*", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(1ms);
    }
    ~LoopbackServer() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }
    int hits() const { return hits_; }
    std::string last_method() {
        std::lock_guard lock(mu_);
        return last_method_;
    }
    std::string last_body() {
        std::lock_guard lock(mu_);
        return last_body_;
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    int gathered_ = 0;
    std::string last_auth_, last_body_, last_method_, last_type_;
    std::atomic<int> active_{0}, most_{0}, hits_{0};
};

HttpRequest get(std::string url, std::chrono::milliseconds timeout = 5s) {
    HttpRequest r;
    r.url = std::move(url);
    r.timeout = timeout;
    return r;
}

class HttpClientTest : public ::testing::Test {
   protected:
    LoopbackServer server;
    std::unique_ptr<HttpClient> client = make_curl_http_client();
};

TEST_F(HttpClientTest, GetWithBasicAuthGivesStatusHeadersAndBody) {
    auto r = get(server.url("/x"));
    r.basic_auth = HttpBasicAuth{"user@example.com", "pa:ss w0rd"};
    auto reply = client->send(r);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "hello GET");
    EXPECT_EQ(reply->header("x-reply"), "yes");
    EXPECT_FALSE(reply->header("X-Missing"));
    // base64("user@example.com:pa:ss w0rd")
    EXPECT_EQ(server.last_auth_, "Basic dXNlckBleGFtcGxlLmNvbTpwYTpzcyB3MHJk");
}

TEST_F(HttpClientTest, PostAndOtherMethodsSendTheirBody) {
    auto r = get(server.url("/x"));
    r.method = "POST";
    r.body = R"([{"a":1}])";
    r.headers.emplace_back("Content-Type", "application/json");
    auto reply = client->send(r);
    ASSERT_TRUE(reply);
    EXPECT_EQ(server.last_body_, R"([{"a":1}])");
    EXPECT_EQ(server.last_type_, "application/json");

    r.method = "DELETE";
    r.body = "gone";
    reply = client->send(r);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello DELETE");
    EXPECT_EQ(server.last_body_, "gone");
}

TEST_F(HttpClientTest, NonSuccessStatusIsAReplyNotAnError) {
    auto reply = client->send(get(server.url("/teapot")));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 418);
    EXPECT_EQ(reply->body, "short and stout");
}

TEST_F(HttpClientTest, RefusedRequests) {
    struct Case {
        HttpRequest request;
        const char* error;
    };
    auto with = [&](auto change) {
        auto r = get(server.url("/x"));
        change(r);
        return r;
    };
    const Case cases[] = {
        {with([](HttpRequest& r) { r.timeout = 0ms; }), "HTTP request without a time limit"},
        {with([&](HttpRequest& r) {
             r.url = "http://user:secret@127.0.0.1:" + std::to_string(server.port_) + "/";
         }),
         "URL must not carry credentials"},
        {with([](HttpRequest& r) { r.url = "file:///etc/passwd"; }), "unsupported URL scheme"},
        {with([](HttpRequest& r) { r.url = "not a url"; }), "invalid URL"},
        {with([](HttpRequest& r) { r.headers.emplace_back("X-Bad", "a\r\nInjected: 1"); }),
         "invalid HTTP header"},
        {with([](HttpRequest& r) { r.method = "GET /x"; }), "invalid HTTP method"},
    };
    for (const auto& c : cases) {
        auto reply = client->send(c.request);
        ASSERT_FALSE(reply) << c.error;
        EXPECT_EQ(reply.error().message, c.error);
    }
    EXPECT_EQ(server.most_.load(), 0);
}

TEST_F(HttpClientTest, TransportErrorsNeverShowCredentials) {
    auto r = get("http://127.0.0.1:1/v3/appendix/user_data");
    r.basic_auth = HttpBasicAuth{"login-XYZ", "SECRET-PW"};
    auto reply = client->send(r);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message.find("SECRET-PW"), std::string::npos) << reply.error().message;
    EXPECT_EQ(reply.error().message.find("login-XYZ"), std::string::npos) << reply.error().message;
}

TEST_F(HttpClientTest, TimeLimitAndBodyLimit) {
    auto slow = client->send(get(server.url("/slow"), 150ms));
    ASSERT_FALSE(slow);
    EXPECT_NE(slow.error().message.find("timed out"), std::string::npos) << slow.error().message;

    auto big = get(server.url("/big"));
    big.max_body_bytes = 10;
    auto reply = client->send(big);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "response body exceeds 10 bytes");
}

TEST_F(HttpClientTest, BodyLimitsAreNamedInReadableUnits) {
    EXPECT_EQ(byte_limit_text(512 * 1024), "512 KiB");
    EXPECT_EQ(byte_limit_text(4 * 1024 * 1024), "4 MiB");
    EXPECT_EQ(byte_limit_text(1536), "1536 bytes");
    EXPECT_EQ(byte_limit_text(1000), "1000 bytes");
    EXPECT_EQ(HttpRequest{}.max_body_bytes, kDefaultMaxBodyBytes);
}

// Same-origin redirects are followed by hand; every other target fails the
// transfer before it is contacted, and nothing is followed unless asked.
TEST_F(HttpClientTest, RedirectsStayOnTheirOrigin) {
    LoopbackServer elsewhere;  // the same address on another port
    const std::string port = std::to_string(server.port());
    auto via = [&](const std::string& target, int status = 302, std::string method = "GET") {
        auto r = get(server.url("/redirect?status=" + std::to_string(status) + "&to=" + target));
        r.method = std::move(method);
        if (r.method == "POST") r.body = "payload";
        r.redirects = HttpRedirects::same_origin;
        return client->send(std::move(r));
    };
    struct Case {
        std::string target;
        int status;
        std::string expect;  // body of the final answer, or the error text
    };
    const std::vector<Case> cases = {
        {"/x", 302, "hello GET"},
        {server.url("/x"), 301, "hello GET"},
        {"//127.0.0.1:" + port + "/x", 308, "hello GET"},
        {elsewhere.url("/x"), 302, std::string(kRedirectOffOrigin)},
        {"http://localhost:" + port + "/x", 307, std::string(kRedirectOffOrigin)},
        {"https://127.0.0.1:" + port + "/x", 302, std::string(kRedirectOffOrigin)},
        {"http://u:p@127.0.0.1:" + port + "/x", 302, "URL must not carry credentials"},
    };
    for (const auto& c : cases) {
        auto r = via(c.target, c.status);
        EXPECT_EQ(r ? r->body : r.error().message, c.expect) << c.target;
    }
    EXPECT_EQ(elsewhere.hits(), 0) << "a redirect reached another origin";

    auto see_other = via("/x", 303, "POST");
    ASSERT_TRUE(see_other) << see_other.error().message;
    EXPECT_EQ(server.last_method(), "GET");
    auto kept = via("/x", 307, "POST");
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(server.last_method(), "POST");
    EXPECT_EQ(server.last_body(), "payload");

    const int before = server.hits();
    auto loop = get(server.url("/loop"));
    loop.redirects = HttpRedirects::same_origin;
    auto looped = client->send(loop);
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().message, kTooManyRedirects);
    EXPECT_EQ(server.hits() - before, 1 + kMaxSameOriginRedirects);

    auto plain = client->send(get(server.url("/redirect?status=302&to=" + elsewhere.url("/x"))));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 302);
    EXPECT_EQ(plain->header("Location"), elsewhere.url("/x"));
    EXPECT_EQ(elsewhere.hits(), 0);
}

TEST_F(HttpClientTest, ABodyCutShortFailsOrIsKeptWithItsStatus) {
    auto plain = client->send(get(server.url("/cut")));
    ASSERT_FALSE(plain) << "status " << plain->status;

    for (const auto& [path, status] : {std::pair<std::string, int>{"/cut", 200}, {"/cut-refusal", 401}}) {
        auto r = get(server.url(path));
        r.keep_failed_body = true;
        auto kept = client->send(r);
        ASSERT_TRUE(kept) << path << ": " << kept.error().message;
        EXPECT_EQ(kept->status, status) << path;
        ASSERT_TRUE(kept->body_error) << path;
        EXPECT_EQ(*kept->body_error, plain.error().message) << path;
    }

    auto whole = get(server.url("/x"));
    whole.keep_failed_body = true;
    auto fine = client->send(whole);
    ASSERT_TRUE(fine);
    EXPECT_FALSE(fine->body_error);
    EXPECT_EQ(fine->body, "hello GET");
}

TEST_F(HttpClientTest, CancelReportsOnceAndPromptly) {
    std::promise<HttpResult> result;
    std::atomic<int> calls{0};
    auto id = client->start(get(server.url("/slow")), [&](HttpResult r) {
        if (++calls == 1) result.set_value(std::move(r));
    });
    std::this_thread::sleep_for(50ms);
    client->cancel(id);
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kTransferCancelled);
    client->cancel(id);  // finished: ignored
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(HttpClientTest, ManyTransfersRunAtOnce) {
    constexpr int kCount = 40;
    std::mutex mu;
    std::condition_variable cv;
    int done = 0, ok = 0;
    for (int i = 0; i < kCount; ++i) {
        client->start(get(server.url("/gather?i=" + std::to_string(i)), 60s), [&](HttpResult r) {
            std::lock_guard lock(mu);
            ++done;
            if (r && r->status == 200) ++ok;
            cv.notify_all();
        });
    }
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 90s, [&] { return done == kCount; }));
    EXPECT_EQ(ok, kCount);
    EXPECT_EQ(server.most_.load(), kCount);
}

TEST_F(HttpClientTest, ShutdownFailsWhatIsStillRunning) {
    std::promise<HttpResult> result;
    client->start(get(server.url("/slow")), [&](HttpResult r) { result.set_value(std::move(r)); });
    std::this_thread::sleep_for(50ms);
    client.reset();
    auto r = result.get_future().get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kClientShutDown);
}

}  // namespace
}  // namespace korvessa::util
