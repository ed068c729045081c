/*
 * Runs an HTTP server on a loopback port that answers GET requests from a table of scripted
 * replies keyed by path. The constructor fills the table, binds the port and only then starts the
 * listening thread. Each request is logged and its reply copied under mu_, the same mutex that
 * guards reply() and requests().
 */
#include "fake_geocoding_server.hpp"

#include <httplib.h>

#include <stdexcept>

namespace korvessa::testing {

std::string FakeGeocodingServer::search_result(std::string_view lat, std::string_view lon,
                                               std::string_view name) {
    // The arguments go between the quotes unchanged, so they must already be valid JSON string
    // content.
    return std::string(R"([{"place_id":1,"lat":")") + std::string(lat) + R"(","lon":")" + std::string(lon) +
           R"(","display_name":")" + std::string(name) +
           R"(","importance":0.5,"boundingbox":["1","2","3","4"]}])";
}

FakeGeocodingServer::FakeGeocodingServer() : server_(std::make_unique<httplib::Server>()) {
    replies_["/search"] = results(search_result("52.5170365", "13.3888599", "Berlin, Deutschland"));
    replies_["/reverse"] = results(
        R"({"display_name":"Somewhere","address":{"house_number":"12","road":"Main Street","city":"Springfield",)"
        R"("ISO3166-2-lvl4":"US-IL","postcode":"62701"}})");
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        GeoReply reply;
        {
            // Copying the reply under the lock lets a delayed answer go out unchanged even if
            // reply() replaces the entry meanwhile.
            std::lock_guard lock(mu_);
            requests_.push_back({req.target, req.path, req.get_header_value("User-Agent")});
            auto it = replies_.find(req.path);
            reply = it != replies_.end() ? it->second : status(404, "not found");
        }
        if (reply.delay.count() > 0) {
            std::unique_lock lock(mu_);
            // The wait gives up mu_ while it sleeps, so other requests are still served.
            cv_.wait_for(lock, std::min(reply.delay, kMaxDelay), [&] { return stopping_; });
        }
        res.status = reply.status;
        if (!reply.location.empty()) res.set_header("Location", reply.location);
        res.set_content(reply.body, reply.content_type);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake geocoding server: cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeGeocodingServer::~FakeGeocodingServer() {
    {
        // The flag is set before stop() and join(), so a delayed handler does not hold up the
        // shutdown.
        std::lock_guard lock(mu_);
        stopping_ = true;
        cv_.notify_all();
    }
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeGeocodingServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeGeocodingServer::reply(const std::string& path, GeoReply reply) {
    std::lock_guard lock(mu_);
    replies_[path] = std::move(reply);
}

std::vector<GeoRequest> FakeGeocodingServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

}  // namespace korvessa::testing
