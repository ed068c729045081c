#pragma once
// A loopback stand-in for the Nominatim-style geocoding service: "/search"
// and "/reverse". It records every request (raw target, path, User-Agent)
// and answers from a script per path, by default with one good result.
//
// Slow replies are bounded (never longer than kMaxDelay) and end at once when
// the server shuts down, so a test with a short client time limit never waits
// for them.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace korvessa::testing {

struct GeoReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    std::string location;  // sent as the Location header when set
};

struct GeoRequest {
    std::string target;  // raw, percent-encoding kept
    std::string path;
    std::string user_agent;
};

class FakeGeocodingServer {
   public:
    static constexpr std::chrono::milliseconds kMaxDelay{5000};

    // Canned answers.
    static std::string search_result(std::string_view lat, std::string_view lon, std::string_view name);
    static GeoReply results(std::string body) { return {200, std::move(body), "application/json", {}, {}}; }
    static GeoReply status(int code, std::string body = "") {
        return {code, std::move(body), "text/plain", {}, {}};
    }
    static GeoReply redirect(int code, std::string location) {
        return {code, "", "text/plain", {}, std::move(location)};
    }

    FakeGeocodingServer();
    ~FakeGeocodingServer();
    FakeGeocodingServer(const FakeGeocodingServer&) = delete;
    FakeGeocodingServer& operator=(const FakeGeocodingServer&) = delete;

    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string base_url() const;

    // The answer for a path ("/search" or "/reverse").
    void reply(const std::string& path, GeoReply reply);

    [[nodiscard]] std::vector<GeoRequest> requests() const;

   private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;                    // GUARDED_BY(mu_)
    std::map<std::string, GeoReply> replies_;  // GUARDED_BY(mu_)
    std::vector<GeoRequest> requests_;         // GUARDED_BY(mu_)
};

}  // namespace korvessa::testing
