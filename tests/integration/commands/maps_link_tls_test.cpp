// Link resolution for real through libcurl and TLS: a throw-away certificate
// authority and server certificate made at test time, an HTTPS stand-in on
// loopback, and the connection steered there by a connect-to mapping (the
// guard itself still sees only public answers).
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/test_pki.hpp"
#include "util/link_resolver.hpp"
#include "util/pinned_http.hpp"

namespace korvessa::testing {
namespace {

class TlsStandIn {
   public:
    explicit TlsStandIn(const TestPki& pki)
        : server_(pki.file("srv.pem").c_str(), pki.file("srv.key").c_str()) {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The handler runs on the server's threads while the test reads seen_ through
                // seen(), so both take the lock.
                std::lock_guard lock(mu_);
                seen_.push_back(req.get_header_value("Host") + " " + req.path + " " +
                                req.get_header_value("User-Agent"));
            }
            if (req.path == "/AbC") {
                res.status = 302;
                res.set_header("Location", "/maps/place/Tls+Cafe/@51.5,-0.125,17z");
            }
            res.set_content(std::string(64 * 1024, 'x'), "text/html");
        });
        // Binding comes first, so the port is known before the thread starts. The loop below then
        // waits up to about five seconds for the server to run, so that clients and stop() find it
        // listening.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 5000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TlsStandIn() {
        // Makes listen_after_bind() return. The join must follow, as destroying a joinable thread
        // ends the program.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::vector<std::string> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }

   private:
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    std::vector<std::string> seen_;
};

struct PublicAnswers : util::HostResolver {
    Result<std::vector<util::IpAddress>> resolve(const std::string&, std::chrono::milliseconds) override {
        // Gives the same public address for every name, so the outcome does not depend on real
        // DNS.
        return std::vector<util::IpAddress>{*util::IpAddress::parse("142.250.1.1")};
    }
};

class MapsLinkTls : public ::testing::Test {
   protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so no test goes on to use the null server.
        if (!pki.ok) GTEST_SKIP() << "openssl could not make the test certificates";
        server = std::make_unique<TlsStandIn>(pki);
    }
    util::LinkResolverServices services(bool trust_test_ca) {
        util::CurlPinnedOptions options;
        if (trust_test_ca) options.ca_file = pki.file("ca.pem");
        // In curl's HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT form, the two empty leading fields
        // match any host and port. Only the connection is redirected: the certificate is still
        // checked against the name in the URL.
        options.connect_to = {"::127.0.0.1:" + std::to_string(server->port())};
        util::LinkResolverServices s;
        s.resolver = std::make_shared<PublicAnswers>();
        s.transport = util::make_curl_pinned_transport(options);
        s.request_timeout = std::chrono::seconds(10);
        return s;
    }

    TestPki pki;
    std::unique_ptr<TlsStandIn> server;
};

TEST_F(MapsLinkTls, FollowsAShortLinkOverVerifiedTls) {
    auto r = util::resolve_maps_link("https://maps.app.goo.gl/AbC", services(true));
    ASSERT_TRUE(r) << r.error().message;
    // Both coordinates are exact in binary, so comparing them without a tolerance is sound.
    EXPECT_EQ(r->latitude, 51.5);
    EXPECT_EQ(r->longitude, -0.125);
    EXPECT_EQ(r->place_name, "Tls Cafe");
    // One entry means the redirect's target was parsed for place and coordinates but not fetched.
    // The Host value has no port because the link uses the default one.
    EXPECT_EQ(server->seen(),
              (std::vector<std::string>{"maps.app.goo.gl /AbC " + std::string(util::kMapsLinkUserAgent)}));
}

TEST_F(MapsLinkTls, AnUntrustedCertificateFailsTheRequest) {
    auto r = util::resolve_maps_link("https://maps.app.goo.gl/AbC", services(false));
    ASSERT_FALSE(r);
    // Only the prefix is compared; what follows is printed if the check fails.
    EXPECT_EQ(r.error().message.rfind("could not open the Maps link: ", 0), 0u) << r.error().message;
    // The handshake fails before any HTTP request is sent, so the handler has recorded nothing.
    EXPECT_TRUE(server->seen().empty());
}

TEST_F(MapsLinkTls, TheConnectionGoesToThePinnedAddressWithoutALookup) {
    // ".test" names never resolve: only the pinned address can be reached.
    util::CurlPinnedOptions options;
    options.ca_file = pki.file("ca.pem");
    auto transport = util::make_curl_pinned_transport(options);
    util::PinnedRequest req;
    // There is no connect-to mapping in this test, so the URL itself has to carry the server's
    // port, the same as req.port below.
    req.url = "https://pinned.test:" + std::to_string(server->port()) + "/AbC";
    req.host = "pinned.test";
    req.port = static_cast<std::uint16_t>(server->port());
    req.addresses = {*util::IpAddress::parse("127.0.0.1")};
    req.user_agent = "probe";
    req.timeout = std::chrono::seconds(10);
    auto head = transport->get_head(req);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 302);
    // At this level the Location header comes back as sent, with its plus sign and relative path.
    EXPECT_EQ(head->location, "/maps/place/Tls+Cafe/@51.5,-0.125,17z");

    req.addresses.clear();
    EXPECT_FALSE(transport->get_head(req)) << "no checked address, no connection";
}

}  // namespace
}  // namespace korvessa::testing
