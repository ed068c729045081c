#pragma once
// A loopback stand-in for the Maps web host and its consent host, for the
// browser tests: result pages with cards, sponsored listings, a feed that
// grows when scrolled, consent overlays, a page without a feed and a page
// that never answers (until the server stops).
//
// The page is chosen by the keyword's first word:
//   "consent-reject"   overlay with "Reject all" and "Accept all" buttons
//   "consent-accept"   overlay with only "Accept all"
//   "consent-label"    overlay whose button has no text, aria-label "Accept all"
//   "consent-stuck"    overlay whose buttons do nothing
//   "consent-redirect" redirect to the consent host; its "Reject all" leads back
//   "consent-hostonly" overlay naming only the consent host, nothing to click
//   "nofeed"           a page without a feed and without cards
//   "hang"             no answer until the server stops (60 s at most)
//   "refused"          a redirect to a loopback port where nothing listens
//   anything else      the result page
// Every page reports navigator.geolocation's answer back to the server.
//
// Place pages "/maps/place/?q=place_id:{id}": for the id of an organic card,
// that business's profile panel, rendered by script a moment after load
// behind a "Reject all" consent overlay, with an About tab whose click shows
// the description; for any other id a page whose panel never renders.
// "/__fixture/echo" answers the request's Accept-Language and User-Agent.
//
// Thread-safety: the accessors may be called from any thread while the
// server runs.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace korvessa::testsupport {

struct FixtureCard {
    std::string name;
    double rating = 0;
    int reviews = 0;
    std::string category;
    std::string address;
    double latitude = 0;
    double longitude = 0;
    std::string place_id;  // "0x...:0x..." form
};

struct FixturePageRequest {
    std::string target;   // as sent, still percent-encoded
    std::string keyword;  // decoded
    std::string user_agent;
};

struct FixtureGeoReport {
    std::string keyword;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> accuracy;
    std::string error;       // the page's geolocation error, if any
    std::string user_agent;  // of the page that reported
};

class MapsFixtureServer {
   public:
    MapsFixtureServer();   // listening on 127.0.0.1 at an ephemeral port
    ~MapsFixtureServer();  // stops, and ends every hanging answer
    MapsFixtureServer(const MapsFixtureServer&) = delete;
    MapsFixtureServer& operator=(const MapsFixtureServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:{port}"
    [[nodiscard]] std::string base_url() const;
    // "http://localhost:{port}": the same server under another host name.
    [[nodiscard]] std::string consent_base_url() const;

    // The organic result cards, in page order (the first ones load at
    // once, the rest as the feed is scrolled).
    static const std::vector<FixtureCard>& organic_cards();
    // Headlines of the three sponsored listings (one of each marking form).
    static const std::vector<std::string>& sponsored_names();
    // How many organic cards the page shows before any scroll.
    static constexpr std::size_t kInitialOrganic = 9;

    // The website link of every panel (none until set).
    void set_place_website(std::string url);
    // The place ids asked for, decoded, in order.
    [[nodiscard]] std::vector<std::string> place_requests() const;
    static constexpr const char* kPlaceDescription = "Small-batch coffee roasted on site since 2009.";
    static constexpr const char* kPlacePhone = "(212) 555-0142";

    [[nodiscard]] std::vector<FixturePageRequest> page_requests() const;
    [[nodiscard]] std::vector<FixtureGeoReport> geo_reports() const;
    [[nodiscard]] std::vector<std::string> consent_clicks() const;  // "reject", "accept", ...
    // Waits until `count` geolocation reports have arrived.
    bool wait_for_geo_reports(std::size_t count, std::chrono::milliseconds limit) const;
    // Number of answers currently held open by "hang".
    [[nodiscard]] std::size_t hanging() const;

   private:
    void install_routes();

    std::unique_ptr<httplib::Server> server_;
    int closed_port_ = 0;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<FixturePageRequest> requests_;  // GUARDED_BY(mu_)
    std::vector<FixtureGeoReport> geo_;         // GUARDED_BY(mu_)
    std::vector<std::string> clicks_;           // GUARDED_BY(mu_)
    std::vector<std::string> place_ids_;        // GUARDED_BY(mu_)
    std::string place_website_;                 // GUARDED_BY(mu_)
    std::set<std::string> consented_;           // GUARDED_BY(mu_)
    std::size_t hanging_ = 0;                   // GUARDED_BY(mu_)
    bool stopping_ = false;                     // GUARDED_BY(mu_)
};

}  // namespace korvessa::testsupport
