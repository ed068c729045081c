// The speed test's browser against a public website of the test's network
// namespace that tries to reach loopback: by a redirect, by page pieces
// (images, a script, a frame, fetch, a WebSocket, WebRTC) under every
// spelling of the address and under names that resolve there. The
// browser's connections go through the speed test's proxy; the trap servers
// on loopback must see no connection and no packet.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>
#include <set>

#include "integration/scanner/browser/browser_env.hpp"
#include "netns_site.hpp"
#include "reports/audit/speed_browser.hpp"
#include "db/system_log.hpp"
#include "reports/audit/speed_proxy.hpp"
#include "reports/collect/collect_browser.hpp"
#include "scanner/engine/browser_adapter.hpp"
#include "support/run_awaitable.hpp"

namespace korvessa::reports::netns {
namespace {

using namespace std::chrono_literals;

// Counts what arrives on a loopback port: accepted TCP connections, or UDP
// packets. Polls, so that it can stop.
class LoopbackTrap {
   public:
    LoopbackTrap(const char* address, std::uint16_t port, int type) {
        const bool v6 = std::string_view(address).find(':') != std::string_view::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            ::inet_pton(AF_INET6, address, &a->sin6_addr);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            ::inet_pton(AF_INET, address, &a->sin_addr);
            length = sizeof *a;
        }
        ready_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
                 (type != SOCK_STREAM || ::listen(fd_, 64) == 0);
        if (ready_) thread_ = std::thread([this, type] { run(type); });
    }
    ~LoopbackTrap() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] int arrivals() const { return arrivals_; }

   private:
    void run(int type) {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            if (type == SOCK_STREAM) {
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) ::close(client);
            } else {
                char buffer[2048];
                (void)::recv(fd_, buffer, sizeof buffer, 0);
            }
            ++arrivals_;
        }
    }
    int fd_ = -1;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> arrivals_{0};
    std::thread thread_;
};

// The proxy's refusals, as "host:port".
class Refusals {
   public:
    void add(const std::string& host, std::uint16_t port, const std::string& reason) {
        std::lock_guard lock(mu_);
        seen_.insert(host + ":" + std::to_string(port));
        reasons_.push_back(reason);
    }
    // Waits until every one of `wanted` was refused; false at the deadline.
    bool wait_for(const std::vector<std::string>& wanted, std::chrono::seconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (has_all(wanted)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return has_all(wanted);
    }
    std::string seen() {
        std::lock_guard lock(mu_);
        std::string out;
        for (const auto& s : seen_) out += s + " ";
        return out;
    }
    std::vector<std::string> reasons() {
        std::lock_guard lock(mu_);
        return reasons_;
    }

   private:
    bool has_all(const std::vector<std::string>& wanted) {
        std::lock_guard lock(mu_);
        for (const auto& w : wanted)
            if (!seen_.contains(w)) return false;
        return true;
    }
    std::mutex mu_;
    std::set<std::string> seen_;
    std::vector<std::string> reasons_;
};

// Text enough for the page to count as a real page.
constexpr const char* kBodyText =
    "<p>Blue Bottle Coffee roasts small batches on Main Street every morning; come in for espresso.</p>";

// A public page whose pieces all aim at loopback: literal addresses in
// several spellings, names that resolve there, fetch, a WebSocket, a frame
// and a preconnect. One piece goes to rebind.test, which the browser's own
// resolver would send to loopback but the guard resolves to the public site.
std::string pieces_page() {
    return std::string(R"HTML(<!DOCTYPE html><html><head><title>Blue Bottle Coffee</title>
<link rel="preconnect" href="http://127.0.0.1:80/">
<script src="http://127.0.0.1/script.js"></script>
</head><body>)HTML") +
           kBodyText + R"HTML(
<img src="http://127.0.0.1/a.png"><img src="http://2130706433/b.png"><img src="http://0x7f.1/c.png">
<img src="http://0177.0.0.1/g.png">
<img src="http://[::1]/d.png"><img src="http://loopy.test/e.png"><img src="http://localhost/f.png">
<img src="http://rebind.test/r.png">
<iframe src="http://127.0.0.1/frame"></iframe>
<script>
fetch('http://127.0.0.1/fetch').catch(() => {});
try { new WebSocket('ws://127.0.0.1/socket'); } catch (e) {}
</script></body></html>)HTML";
}

// A public page with a WebRTC peer whose only candidates sit on
// 127.0.0.1:50081 (UDP and TCP; WebRTC skips ports below 1024); it reports its progress to /signal.
std::string webrtc_page() {
    return std::string(R"HTML(<!DOCTYPE html><html><head><title>Blue Bottle Coffee</title></head><body>)HTML") +
           kBodyText + R"HTML(
<script>
const tell = (what) => fetch('/signal?what=' + encodeURIComponent(what)).catch(() => {});
(async () => {
  const pc = new RTCPeerConnection();
  pc.oniceconnectionstatechange = () => tell('ice-' + pc.iceConnectionState);
  pc.onicegatheringstatechange = () => tell('gathering-' + pc.iceGatheringState);
  pc.onicecandidate = (e) => tell('candidate-' + (e.candidate ? e.candidate.candidate : 'end'));
  pc.createDataChannel('x');
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
  const fingerprint = offer.sdp.match(/a=fingerprint:.*\r\n/)[0];
  await pc.setRemoteDescription({type: 'answer', sdp:
    'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n' +
    'm=application 50081 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 127.0.0.1\r\n' +
    'a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n' + fingerprint +
    'a=setup:active\r\na=mid:0\r\na=sctp-port:5000\r\n' +
    'a=candidate:1 1 udp 2113937151 127.0.0.1 50081 typ host\r\n' +
    'a=candidate:2 1 tcp 2113937150 127.0.0.1 50081 typ host tcptype passive\r\n'});
  tell('remote-set');
})().catch((e) => tell('error-' + e));
</script></body></html>)HTML";
}

class SpeedGuard : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!namespace_ready()) GTEST_SKIP() << "needs root and unshare -n";
        if (!std::filesystem::exists(scanner::browser::it::kChromium)) GTEST_SKIP() << "needs Chromium";
        ASSERT_TRUE(tcp_trap.ready());
        ASSERT_TRUE(udp_trap.ready());
        ASSERT_TRUE(ice_tcp_trap.ready());
        site = std::make_unique<Site>(kSiteA);
        site->server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "http://127.0.0.1/landing");
        });
        site->server.Get("/to-name", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "http://loopy.test/landing");
        });
        site->server.Get("/pieces", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(pieces_page(), "text/html; charset=utf-8");
        });
        site->server.Get("/webrtc", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(webrtc_page(), "text/html; charset=utf-8");
        });
        site->server.Get("/signal", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(signals_mu);
            signals.push_back(req.get_param_value("what"));
            res.set_content("ok", "text/plain");
        });
        site->server.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("<!DOCTYPE html><title>Blue Bottle Coffee</title>") + kBodyText,
                            "text/html; charset=utf-8");
        });
        site->server.Get("/r.png", [this](const httplib::Request&, httplib::Response& res) {
            ++rebind_hits;
            res.status = 404;
        });
        resolver->set("loopy.test", {{"127.0.0.1"}});
        resolver->set("rebind.test", {{kSiteA}});
    }
    // Launches the browser as report collection does and opens its page.
    void open_browser(std::vector<std::string> extra_args = {}) {
        scanner::engine::LocalBrowserOptions options;
        options.blocking = blocking.get_executor();
        options.launch.extra_args = std::move(extra_args);
        auto factory = scanner::engine::make_local_browser(std::move(options)).browsers;
        const auto profile = profiles.base() / "speed-guard";
        ASSERT_TRUE(write_speed_browser_preferences(profile));  // as report collection does
        scanner::engine::LaunchOptions launch;
        launch.chrome_path = scanner::browser::it::kChromium;
        launch.profile_dir = profile;
        auto launched = testing::run_awaitable(io, factory->launch(launch), 60s);
        ASSERT_TRUE(launched) << launched.error().message;
        session = *launched;

        SpeedPageOptions speed;
        speed.timings.settle = 0ms;
        speed.timings.second_look = 0ms;
        speed.proxy.resolver = resolver;
        speed.proxy.on_refused = [this](const std::string& host, std::uint16_t port, const std::string& why) {
            refusals.add(host, port, why);
        };
        speed.proxy.on_foreign_peer = [this](const ForeignPeer& peer) {
            refusals.add("foreign peer", peer.port, "not the browser");
        };
        auto opened = local_page_opener({}, speed)(*session);
        ASSERT_TRUE(opened) << opened.error().message;
        page = std::move(*opened);
    }
    // The browser's own resolver sends these names to loopback, so that only
    // the proxy stands between the page and the traps.
    void open_browser_resolving_names_to_loopback() {
        open_browser({"--host-resolver-rules=MAP loopy.test 127.0.0.1, MAP rebind.test 127.0.0.1"});
    }
    void TearDown() override {
        page.reset();
        if (session) testing::run_awaitable(io, session->shutdown("test"), 60s);
    }
    static std::string site_url(const char* path) { return std::string("http://") + kSiteA + path; }
    // Waits until the page reported one of `any`; false at the deadline.
    bool wait_for_signal(const std::vector<std::string>& any, std::chrono::seconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        do {
            {
                std::lock_guard lock(signals_mu);
                for (const auto& s : signals)
                    if (std::find(any.begin(), any.end(), s) != any.end()) return true;
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    LoopbackTrap tcp_trap{"127.0.0.1", 80, SOCK_STREAM};
    LoopbackTrap tcp6_trap{"::1", 80, SOCK_STREAM};
    LoopbackTrap udp_trap{"127.0.0.1", 50081, SOCK_DGRAM};
    LoopbackTrap ice_tcp_trap{"127.0.0.1", 50081, SOCK_STREAM};
    std::unique_ptr<Site> site;
    std::atomic<int> rebind_hits{0};
    std::mutex signals_mu;
    std::vector<std::string> signals;
    std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
    Refusals refusals;
    scanner::browser::it::TestProfiles profiles{"speed-guard"};
    boost::asio::thread_pool blocking{2};
    boost::asio::io_context io;
    std::shared_ptr<scanner::engine::BrowserSession> session;
    std::unique_ptr<CollectionPage> page;
};

TEST_F(SpeedGuard, RedirectsToLoopbackAreRefusedAndReachNothing) {
    open_browser_resolving_names_to_loopback();
    for (const char* path : {"/", "/to-name"}) {
        auto measured = page->measure_website(site_url(path), "2026-01-01T00:00:00Z");
        ASSERT_FALSE(measured) << path << " was measured";
        EXPECT_EQ(measured.error().kind, FetchError::Kind::Browser) << measured.error().text();
        EXPECT_NE(measured.error().detail.find("ERR_SOCKS_CONNECTION_FAILED"), std::string::npos)
            << measured.error().text();
    }
    EXPECT_TRUE(refusals.wait_for({"127.0.0.1:80", "loopy.test:80"})) << refusals.seen();
    const auto reasons = refusals.reasons();
    EXPECT_NE(std::find(reasons.begin(), reasons.end(),
                        "target blocked: loopy.test resolves to private/reserved address 127.0.0.1"),
              reasons.end());
    EXPECT_EQ(tcp_trap.arrivals() + tcp6_trap.arrivals(), 0);
}

TEST_F(SpeedGuard, PiecesOfAPublicPageReachNoLoopbackAddress) {
    open_browser_resolving_names_to_loopback();
    auto measured = page->measure_website(site_url("/pieces"), "2026-01-01T00:00:00Z");
    ASSERT_TRUE(measured) << measured.error().text();
    EXPECT_EQ(measured->section.source, kSourceSpeedBrowser);
    EXPECT_FALSE(measured->mobile_jpeg.empty());
    auto final_url = page->current_url();
    ASSERT_TRUE(final_url && *final_url);
    EXPECT_EQ(**final_url, site_url("/pieces"));

    // Every piece was tried (and refused), and the one sent to rebind.test
    // went where the guard's own lookup pointed.
    std::vector<std::string> wanted = {"127.0.0.1:80", "localhost:80", "loopy.test:80"};
    if (tcp6_trap.ready()) wanted.emplace_back("::1:80");
    EXPECT_TRUE(refusals.wait_for(wanted)) << refusals.seen();
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (rebind_hits == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rebind_hits, 1);
    EXPECT_EQ(tcp_trap.arrivals(), 0);
    EXPECT_EQ(tcp6_trap.arrivals(), 0);
}

TEST_F(SpeedGuard, WebRtcSendsNothingAroundTheProxy) {
    if (!tap_interface_ready()) GTEST_SKIP() << "needs a tap interface for WebRTC candidates";
    open_browser();
    auto measured = page->measure_website(site_url("/webrtc"), "2026-01-01T00:00:00Z");
    ASSERT_TRUE(measured) << measured.error().text();
    EXPECT_TRUE(wait_for_signal({"remote-set"}));
    // Once ICE has given up, its checks would have gone out.
    EXPECT_TRUE(wait_for_signal({"ice-disconnected", "ice-failed"}));
    EXPECT_EQ(udp_trap.arrivals(), 0) << "WebRTC sent UDP around the proxy";
    EXPECT_EQ(ice_tcp_trap.arrivals(), 0);
}

// ---- the proxy alone, with a SOCKS5 client of the test's own

struct SocksAnswer {
    int reply = -1;  // the proxy's reply code; -1 when it sent none
    int fd = -1;
};

// Greeting and CONNECT with the address as given (`type` 1, 3 or 4).
SocksAnswer socks_connect(std::uint16_t proxy_port, std::uint8_t type, const std::string& address,
                          std::uint16_t port) {
    SocksAnswer out;
    out.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{15, 0};
    ::setsockopt(out.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_port = htons(proxy_port);
    proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(out.fd, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy) != 0) return out;
    std::string request = {5, 1, 0, 5, 1, 0, static_cast<char>(type)};
    if (type == 3) request += static_cast<char>(address.size());
    request += address;
    request += {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
    if (::send(out.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return out;
    unsigned char answer[12] = {};
    std::size_t got = 0;
    while (got < 12) {
        const ssize_t n = ::recv(out.fd, answer + got, 12 - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == 12 && answer[0] == 5 && answer[1] == 0 && answer[2] == 5) out.reply = answer[3];
    return out;
}

// What comes back on `fd` until the peer closes (or the receive limit).
std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

class SpeedProxyAlone : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!namespace_ready()) GTEST_SKIP() << "needs root and unshare -n";
        site = std::make_unique<Site>(kSiteA);
        site->server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello from the public site", "text/plain");
        });
        resolver->set("loopy.test", {{"127.0.0.1"}});
        resolver->set("mixed.test", {{kSiteA, kTrapPrivate}});
        resolver->set("metadata.internal", {{"169.254.169.254"}});
        SpeedProxyOptions options;
        options.browser = *process_identity(::getpid());  // the test's own client is the browser here
        options.resolver = resolver;
        options.on_refused = [this](const std::string& host, std::uint16_t port, const std::string& why) {
            refusals.add(host, port, why);
        };
        auto started = SpeedProxy::start(std::move(options));
        ASSERT_TRUE(started) << started.error().message;
        proxy = std::move(*started);
        ASSERT_TRUE(tcp_trap.ready());
        ASSERT_TRUE(private_trap.ready());
    }

    std::unique_ptr<Site> site;
    std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
    LoopbackTrap tcp_trap{"127.0.0.1", 80, SOCK_STREAM};
    LoopbackTrap tcp6_trap{"::1", 80, SOCK_STREAM};
    LoopbackTrap private_trap{kTrapPrivate, 80, SOCK_STREAM};
    Refusals refusals;
    std::unique_ptr<SpeedProxy> proxy;
};

TEST_F(SpeedProxyAlone, RefusesEveryDestinationTheFetchGuardRefuses) {
    const std::string v4_loopback{127, 0, 0, 1};
    const std::string v6_loopback = std::string(15, '\0') + '\1';
    struct Case {
        std::uint8_t type;
        std::string address;
        const char* reason;  // the refusal's text; nullptr: not checked
    };
    const Case cases[] = {
        {3, "127.0.0.1", "target blocked: refusing private/reserved IP literal 127.0.0.1"},
        {1, v4_loopback, "target blocked: refusing private/reserved IP literal 127.0.0.1"},
        {3, "2130706433", "target blocked: refusing private/reserved IP literal 127.0.0.1"},
        {3, "0x7f.1", "target blocked: refusing private/reserved IP literal 127.0.0.1"},
        {3, "0177.0.0.1", "target blocked: refusing private/reserved IP literal 127.0.0.1"},
        {3, "::1", "target blocked: refusing private/reserved IP literal ::1"},
        {4, v6_loopback, "target blocked: refusing private/reserved IP literal ::1"},
        {3, "::ffff:127.0.0.1", "target blocked: refusing private/reserved IP literal ::ffff:127.0.0.1"},
        {3, "10.1.2.3", "target blocked: refusing private/reserved IP literal 10.1.2.3"},
        {3, "LocalHost", "target blocked: local hostname localhost is not allowed"},
        {3, "loopy.test", "target blocked: loopy.test resolves to private/reserved address 127.0.0.1"},
        {3, "mixed.test", "target blocked: mixed.test resolves to private/reserved address 10.1.2.3"},
        {3, "metadata.internal",
         "target blocked: metadata.internal resolves to private/reserved address 169.254.169.254"},
        {3, "nowhere.test", "fetch failed: DNS lookup for nowhere.test failed: Name or service not known"},
        {3, "site.test@127.0.0.1", "invalid input: proxy destination \"site.test@127.0.0.1\" is not a host name"},
        {3, "[::1]", nullptr},
        {3, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto answer = socks_connect(proxy->port(), c.type, c.address, 80);
        EXPECT_EQ(answer.reply, 2);  // connection not allowed by ruleset
        ::close(answer.fd);
    }
    auto reasons = refusals.reasons();
    for (const auto& c : cases) {
        if (c.reason) {
            EXPECT_NE(std::find(reasons.begin(), reasons.end(), c.reason), reasons.end()) << c.reason;
        }
    }
    EXPECT_EQ(tcp_trap.arrivals() + tcp6_trap.arrivals() + private_trap.arrivals(), 0);
}

// The name is looked up once per connection and the connection goes to the
// address that was judged: a second answer (here loopback) is never used.
TEST_F(SpeedProxyAlone, ConnectsToTheAddressItJudged) {
    resolver->set("rebind.test", {{kSiteA}, {"127.0.0.1"}});
    auto answer = socks_connect(proxy->port(), 3, "rebind.test", 80);
    ASSERT_EQ(answer.reply, 0);
    const std::string get = "GET /hello HTTP/1.0\r\nHost: rebind.test\r\n\r\n";
    ASSERT_EQ(::send(answer.fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    EXPECT_NE(read_all(answer.fd).find("hello from the public site"), std::string::npos);
    ::close(answer.fd);
    EXPECT_EQ(resolver->calls("rebind.test"), 1);
    EXPECT_EQ(tcp_trap.arrivals(), 0);
}

TEST_F(SpeedProxyAlone, StoppingClosesOpenConnections) {
    auto answer = socks_connect(proxy->port(), 3, kSiteA, 80);
    ASSERT_EQ(answer.reply, 0);
    proxy.reset();
    char byte = 0;
    EXPECT_EQ(::recv(answer.fd, &byte, 1, 0), 0);  // closed, not left open until the receive limit
    ::close(answer.fd);
}

// Who a forked client is: another account, or this one in the browser's
// process group (setpgid, as any process of the same session may).
struct Client {
    std::optional<uid_t> uid;
    pid_t join_group = 0;
};

// The SOCKS5 answer that a process running as `client` gets for a CONNECT
// to the public site: its reply code, or -1 when the proxy answered nothing.
// Forked, the child makes system calls only; the request is built before.
// `forked` is told the child's id.
int socks_reply_as(Client client, std::uint16_t proxy_port, pid_t* forked = nullptr) {
    std::string request = {5, 1, 0, 5, 1, 0, 3, static_cast<char>(std::strlen(kSiteA))};
    request += kSiteA;
    request += {0, 80};
    const pid_t child = ::fork();
    if (child == 0) {
        if (client.join_group > 0 && ::setpgid(0, client.join_group) != 0) ::_exit(104);
        if (client.uid && (::setgid(*client.uid) != 0 || ::setuid(*client.uid) != 0)) ::_exit(101);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval limit{15, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in proxy{};
        proxy.sin_family = AF_INET;
        proxy.sin_port = htons(proxy_port);
        proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy) != 0) ::_exit(102);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            ::_exit(103);
        unsigned char answer[12] = {};
        std::size_t got = 0;
        while (got < 12) {
            const ssize_t n = ::recv(fd, answer + got, 12 - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::_exit(got == 12 && answer[0] == 5 && answer[1] == 0 && answer[2] == 5 ? answer[3] : 100);
    }
    if (forked) *forked = child;
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return -2;
    return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

// The proxy is the browser's alone: the browser's own page loads through
// it, while a process outside the browser (the test itself, one of another
// account, one that joined the browser's process group) gets no answer at
// all, so nothing is relayed for it; each refusal is logged with the
// process and its account, to the log file and the Logs page.
TEST_F(SpeedGuard, TheProxyServesOnlyItsOwnBrowser) {
    open_browser();
    auto* browser = scanner::engine::local_browser(*session);
    ASSERT_NE(browser, nullptr);
    SpeedProxyOptions options;
    options.resolver = resolver;
    options.browser = *process_identity(browser->process().pid());
    std::mutex seen_mutex;
    std::vector<ForeignPeer> turned_away;
    auto log_db = db::Database::open_in_memory().value();
    auto log = std::make_shared<ProxyRefusalLog>(log_db);
    options.on_foreign_peer = [&](const ForeignPeer& peer) {
        log->foreign_peer(peer);
        std::lock_guard lock(seen_mutex);
        turned_away.push_back(peer);
    };
    auto proxy = SpeedProxy::start(options);
    ASSERT_TRUE(proxy) << proxy.error().message;

    auto guarded = open_guarded_speed_page(browser->connection(), (*proxy)->server());
    ASSERT_TRUE(guarded) << guarded.error().message;
    SpeedTimings timings;
    timings.settle = 0ms;
    timings.second_look = 0ms;
    timings.sleep = [](std::chrono::milliseconds) {};
    auto speed_page = make_speed_page(*guarded->page);
    auto measured = reports::measure_website(*speed_page, site_url("/plain"), "2026-01-01T00:00:00Z", timings);
    ASSERT_TRUE(measured) << measured.error().text();

    auto own = socks_connect((*proxy)->port(), 3, kSiteA, 80);
    EXPECT_EQ(own.reply, -1) << "a process of this account outside the browser was served";
    ::close(own.fd);
    struct Case {
        const char* name;
        Client client;
    };
    const Case cases[] = {
        {"another account", {65534, 0}},
        {"a process in the browser's group", {std::nullopt, browser->process().pid()}},
        {"another account in the browser's group", {65534, browser->process().pid()}},
    };
    std::vector<pid_t> children;
    for (const auto& c : cases) {
        pid_t child = 0;
        EXPECT_EQ(socks_reply_as(c.client, (*proxy)->port(), &child), -1) << c.name << " was served";
        children.push_back(child);
    }
    std::lock_guard lock(seen_mutex);
    ASSERT_EQ(turned_away.size(), 4u);
    EXPECT_EQ(turned_away[0].pid, ::getpid());
    EXPECT_EQ(turned_away[0].uid, ::geteuid());
    for (std::size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Root reads every process's descriptors; the far end's account comes from the socket.
        EXPECT_EQ(turned_away[i + 1].pid, children[i]);
        EXPECT_EQ(turned_away[i + 1].uid, cases[i].client.uid.value_or(::geteuid()));
    }
    auto logged = db::query_system_logs(*log_db, {});
    ASSERT_TRUE(logged) << logged.error().message;
    std::size_t refused_lines = 0;
    for (const auto& entry : *logged) {
        if (entry.event_type != "speed_proxy_refused") continue;
        ++refused_lines;
        EXPECT_EQ(entry.severity, models::LogSeverity::warning);
    }
    EXPECT_EQ(refused_lines, 4u);
    const std::string joined = "process " + std::to_string(children[1]) + " (uid " + std::to_string(::geteuid()) + ")";
    EXPECT_TRUE(std::any_of(logged->begin(), logged->end(),
                            [&](const auto& e) { return e.description.find(joined) != std::string::npos; }))
        << "no line names the process that joined the browser's group";
    (void)dispose_guarded_speed_page(*browser->connection(), *guarded);
}

}  // namespace
}  // namespace korvessa::reports::netns
