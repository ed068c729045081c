// The outbound clients whose service address comes from settings or the
// environment (geocoding, reverse lookup, DataForSEO, keyword volumes, the
// Maps-link import) against a stand-in that answers every request with a
// redirect to a loopback, private or other public address. Inside the test's
// network namespace every one of those targets is really listening, so a
// client that followed would be seen: the traps must receive nothing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/asio/io_context.hpp>
#include <mutex>

#include "commands/geocode.hpp"
#include "netns_site.hpp"
#include "reports/agent/market.hpp"
#include "scanner/dataforseo/account.hpp"
#include "scanner/dataforseo/environment.hpp"
#include "support/run_awaitable.hpp"
#include "support/test_pki.hpp"
#include "util/link_resolver.hpp"

namespace korvessa::reports::netns {
namespace {

using namespace std::chrono_literals;

// Answers every GET and POST with the scripted redirect.
class Redirector {
   public:
    Redirector() {
        // Handlers run on the server's own threads while the test thread calls to(), so status_
        // and location_ are read under mu_.
        auto answer = [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu_);
            res.status = status_;
            res.set_header("Location", location_);
        };
        server_.Get(".*", answer);
        server_.Post(".*", answer);
        // Binding comes before the thread starts so that port_ is settled first; together with the
        // wait for is_running(), base_url() is usable as soon as the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~Redirector() {
        // stop() makes listen_after_bind() return, which lets join() finish. Destroying a thread
        // that is still joinable would end the process.
        server_.stop();
        thread_.join();
    }
    // Sets both fields under one lock, so an answer never pairs the status of one hop with the
    // location of another. It applies to later requests, so call it before the client under test.
    void to(int status, std::string location) {
        std::lock_guard lock(mu_);
        status_ = status;
        location_ = std::move(location);
    }
    [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

   private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    int status_ = 302;       // GUARDED_BY(mu_)
    std::string location_;   // GUARDED_BY(mu_)
};

// The location is sent exactly as written, so it may also be a relative reference.
struct Hop {
    int status;
    std::string location;
};

// Every listening trap by every spelling a Location may use.
const std::vector<Hop>& trap_hops() {
    static const std::vector<Hop> hops = {
        {302, "http://127.0.0.1/trap"},
        {301, "http://localhost/trap"},
        {303, "//127.0.0.1/trap"},
        {307, std::string("http://") + kTrapPrivate + "/trap"},
        {308, "http://[::ffff:127.0.0.1]/trap"},
        {302, std::string("http://") + kSiteA + "/trap"},  // public, but not the service
    };
    return hops;
}

class OutboundRedirects : public ::testing::Test {
   protected:
    void SetUp() override {
        // GTEST_SKIP returns from this function only, so a derived SetUp has to check IsSkipped()
        // itself.
        if (!namespace_ready()) GTEST_SKIP() << "needs root and unshare -n";
        for (const char* address : {"127.0.0.1", kTrapPrivate, kSiteA}) {
            auto trap = std::make_unique<Site>(address);
            // The handler keeps a raw pointer because the unique_ptr is moved into traps below;
            // the Site stays at the same heap address.
            auto* counted = trap.get();
            auto hit = [counted](const httplib::Request&, httplib::Response& res) {
                ++counted->hits;
                res.set_content("[]", "application/json");
            };
            // Both methods are counted because a followed 307 or 308 repeats a POST, while a 303
            // turns it into a GET.
            trap->server.Get(".*", hit);
            trap->server.Post(".*", hit);
            traps.push_back(std::move(trap));
        }
    }
    int trap_hits() const {
        int total = 0;
        for (const auto& t : traps) total += t->hits;
        return total;
    }

    std::vector<std::unique_ptr<Site>> traps;
    // Constructed with the fixture, before SetUp, so it also runs in skipped tests; it needs only
    // a free loopback port and no root.
    Redirector service;
    boost::asio::io_context io;
    // Goes first, with its kept-alive connections, so the servers stop at once.
    std::shared_ptr<util::HttpClient> http = util::make_curl_http_client();
};

// Without the policy the traps would be reached: each answers a plain request.
TEST_F(OutboundRedirects, TheTrapsAreReachable) {
    for (const char* url : {"http://127.0.0.1/x", "http://10.1.2.3/x", "http://45.90.28.10/x"}) {
        util::HttpRequest r;
        r.url = url;
        r.timeout = 5s;
        auto reply = http->send(r);
        ASSERT_TRUE(reply) << url << ": " << reply.error().message;
    }
    // Three URLs with one request each give 3. This is what gives the zero counts in the other
    // tests their meaning.
    EXPECT_EQ(trap_hits(), 3);
}

TEST_F(OutboundRedirects, GeocodingAndReverseLookupStayOnTheService) {
    commands::GeocodingConfig config;
    config.base_url = service.base_url();
    for (const auto& hop : trap_hops()) {
        service.to(hop.status, hop.location);
        auto search = testing::run_awaitable(io, commands::geocode_address_inner("Berlin", *http, config));
        ASSERT_FALSE(search) << hop.location;
        EXPECT_EQ(search.error().message, "Failed to send geocoding request: redirect to another origin refused")
            << hop.location;
        // std::nullopt does not say why the lookup failed, so for this call the trap count at the
        // end is the real evidence.
        EXPECT_EQ(testing::run_awaitable(io, commands::reverse_lookup_address(*http, 1, 2, config)), std::nullopt)
            << hop.location;
    }
    EXPECT_EQ(trap_hits(), 0) << "a geocoding redirect reached a trap";
}

TEST_F(OutboundRedirects, DataForSeoEndpointsAndKeywordVolumesFollowNothing) {
    using namespace scanner::dataforseo;
    Environment env{*http, ApiConfig{service.base_url(), "google.com"}, SteadyRunClock::instance(), {}, {}};
    const platform::DataForSeoCredentials creds{"login", "secret"};
    for (const auto& hop : trap_hops()) {
        service.to(hop.status, hop.location);
        // Here the redirect's own status must surface in the error, so a 307 is reported as HTTP
        // 307 and not as the result of a second request. Nothing follows the colon in the expected
        // text.
        const std::string status_text = "DataForSEO request failed (HTTP " + http_status_text(hop.status) + "): ";
        auto account = check_dataforseo_account(env, creds);
        ASSERT_FALSE(account);
        EXPECT_EQ(account.error().message, status_text) << hop.location;

        // Two POSTs and two GETs. With the account check and the keyword volume call that makes
        // six client calls per hop, or 36 over the six hops.
        const util::HttpRequest requests[] = {
            api_post_json(env, creds, endpoint_url(env.api, kLivePath), "[{}]", 5s, kReplyBounds<SerpTask>.body_bytes),
            api_post_json(env, creds, endpoint_url(env.api, kTaskPostPath), "[{}]", 5s,
                          kReplyBounds<PostedTask>.body_bytes),
            api_get(env, creds, endpoint_url(env.api, kTasksReadyPath), 5s, kReplyBounds<ReadyWrapper>.body_bytes),
            api_get(env, creds, task_get_url(env.api, "t-1"), 5s, kReplyBounds<SerpTask>.body_bytes),
        };
        for (const auto& request : requests) {
            auto reply = interpret_reply<SerpTask>(http->send(request), {});
            ASSERT_FALSE(reply) << request.url;
            EXPECT_EQ(reply.error().text, status_text) << request.url << " -> " << hop.location;
        }

        auto volume = fetch_keyword_volume(*http, service.base_url() + std::string(kSearchVolumePath), creds, "k",
                                           "United States", "t", 5s);
        ASSERT_FALSE(volume);
        EXPECT_EQ(volume.error().message, status_text) << hop.location;
    }
    EXPECT_EQ(trap_hits(), 0) << "a DataForSEO redirect reached a trap";
}

// The Maps-link import follows a short link's redirects itself, one checked
// hop at a time, over real TLS to a short-link stand-in on a public address.
class MapsLinkRedirects : public OutboundRedirects {
   protected:
    void SetUp() override {
        OutboundRedirects::SetUp();
        // A skip in the base SetUp only returns to here; without this check the servers below
        // would be set up outside the namespace.
        if (IsSkipped()) return;
        if (!pki.ok) GTEST_SKIP() << "openssl could not make the test certificates";
        for (const char* address : {kSiteA, "127.0.0.1", kTrapPrivate}) {
            auto server = std::make_unique<httplib::SSLServer>(pki.file("srv.pem").c_str(), pki.file("srv.key").c_str());
            // Only the server on kSiteA plays the short link and redirects; the other two count
            // whatever reaches them.
            const bool short_link = std::string(address) == kSiteA;
            server->Get(".*", [this, short_link](const httplib::Request&, httplib::Response& res) {
                std::lock_guard lock(mu);
                if (!short_link) {
                    ++tls_trap_hits;
                    return;
                }
                res.status = 302;
                res.set_header("Location", next_hop);
            });
            if (!server->bind_to_port(address, 443)) FAIL() << "cannot bind " << address << ":443";
            auto* raw = server.get();
            threads.emplace_back([raw] { raw->listen_after_bind(); });
            while (!raw->is_running()) std::this_thread::sleep_for(1ms);
            tls.push_back(std::move(server));
        }
        resolver->set("maps.app.goo.gl", {{kSiteA}});
        resolver->set("www.google.com", {{"127.0.0.1"}});
        resolver->set("maps.google.com", {{kTrapPrivate}});
        // One answer holding two addresses, not two answers in turn: a public address beside a
        // loopback one must still get the name refused.
        resolver->set("consent.google.com", {{kSiteA, "127.0.0.1"}});
    }
    // GoogleTest calls this after a skipped or failed SetUp too, when the vectors may be empty or
    // partly filled. The threads must be joined here, because the handlers use mu, next_hop and
    // tls_trap_hits, which are destroyed before the servers.
    void TearDown() override {
        for (auto& s : tls) s->stop();
        for (auto& t : threads) t.join();
    }
    Result<util::MapsLinkLocation> resolve_via(std::string location) {
        {
            // The inner scope frees mu before the link is resolved. Held any longer, it would
            // block the handler that needs it to answer the very request this thread is waiting
            // for.
            std::lock_guard lock(mu);
            next_hop = std::move(location);
        }
        util::CurlPinnedOptions options;
        options.ca_file = pki.file("ca.pem");
        util::LinkResolverServices services;
        services.resolver = resolver;
        services.transport = util::make_curl_pinned_transport(options);
        return util::resolve_maps_link("https://maps.app.goo.gl/AbC", services);
    }

    // The certificate also covers the trap addresses and the names that resolve to them. A trap
    // counts requests, not connections, so a certificate mismatch could end a wrong connection
    // before it was counted.
    testing::TestPki pki{"DNS:maps.app.goo.gl,DNS:www.google.com,DNS:maps.google.com,DNS:consent.google.com,"
                         "IP:127.0.0.1,IP:10.1.2.3"};
    std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
    std::vector<std::unique_ptr<httplib::SSLServer>> tls;
    std::vector<std::thread> threads;
    std::mutex mu;
    std::string next_hop;  // GUARDED_BY(mu)
    int tls_trap_hits = 0;  // GUARDED_BY(mu)
};

TEST_F(MapsLinkRedirects, EveryHopIsCheckedBeforeItIsRequested) {
    const std::pair<std::string, std::string_view> cases[] = {
        {"http://127.0.0.1/maps/place/Trap", util::kNotHttps},
        {"https://127.0.0.1/maps/place/Trap", util::kForeignHost},
        {"https://10.1.2.3/maps/place/Trap", util::kForeignHost},
        {"https://[::ffff:127.0.0.1]/maps/place/Trap", util::kForeignHost},
        {"https://maps.google.com:443/maps/place/Trap", util::kExplicitPort},
        {"https://www.google.com/maps/place/Trap", util::kNotPublic},
        {"https://maps.google.com/maps/place/Trap", util::kNotPublic},
        {"https://consent.google.com/maps/place/Trap", util::kNotPublic},
    };
    for (const auto& [location, text] : cases) {
        auto r = resolve_via(location);
        ASSERT_FALSE(r) << location;
        EXPECT_EQ(r.error().message, text) << location;
    }
    // The stand-in itself is reached: a redirect to a place link is read.
    auto found = resolve_via("/maps/place/Cafe/@51.5,-0.125,17z");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->place_name, "Cafe");
    // The server threads are still running, and the counter is a plain int guarded by mu.
    std::lock_guard lock(mu);
    EXPECT_EQ(tls_trap_hits, 0) << "a Maps-link hop reached a trap";
}

}  // namespace
}  // namespace korvessa::reports::netns
