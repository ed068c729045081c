#pragma once
// The guarded fetcher's tests run in a network namespace of their own (as
// root): `lo` up, two public addresses on it for the fake websites, and
// loopback and private "trap" servers that the guard must never reach. No
// packet leaves the namespace, and the product code has no exemption.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/net_guard.hpp"

namespace korvessa::reports::netns {

inline constexpr const char* kSiteA = "45.90.28.10";  // public, outside every reserved range
inline constexpr const char* kSiteB = "45.90.28.11";
inline constexpr const char* kTrapPrivate = "10.1.2.3";
inline constexpr const char* kTapAddress = "45.90.29.1";  // on an interface that is not `lo`

// Set by main(): the namespace with its addresses is in place.
bool namespace_ready();
// Set by main(): a tap interface with kTapAddress is up (for WebRTC).
bool tap_interface_ready();

// A name resolver answering from a table; a name with several answers
// gives them in turn (the last one repeats), for rebinding.
class ScriptedResolver final : public util::HostResolver {
   public:
    void set(const std::string& host, std::vector<std::vector<std::string>> answers) {
        std::lock_guard lock(mu_);
        table_[host] = std::move(answers);
    }
    Result<std::vector<util::IpAddress>> resolve(const std::string& host,
                                                 std::chrono::milliseconds) override {
        std::lock_guard lock(mu_);
        ++calls_[host];
        auto it = table_.find(host);
        if (it == table_.end()) return Error("Name or service not known");
        auto& seq = it->second;
        if (seq.empty()) return std::vector<util::IpAddress>{};
        if (seq.front() == std::vector<std::string>{"timeout"})
            return make_error("name lookup timed out", util::kLookupTimedOut);
        const auto& pick = seq.size() > 1 ? seq.front() : seq.back();
        std::vector<util::IpAddress> out;
        for (const auto& a : pick) out.push_back(*util::IpAddress::parse(a));
        if (seq.size() > 1) seq.erase(seq.begin());
        return out;
    }
    int calls(const std::string& host) {
        std::lock_guard lock(mu_);
        return calls_[host];
    }

   private:
    std::mutex mu_;
    std::map<std::string, std::vector<std::vector<std::string>>> table_;
    std::map<std::string, int> calls_;
};

// An httplib server on address:80 in a thread of its own.
class Site {
   public:
    explicit Site(const std::string& address) {
        if (!server.bind_to_port(address, 80)) throw std::runtime_error("cannot bind " + address + ":80");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Site() {
        stopping = true;
        server.stop();
        thread_.join();
    }
    httplib::Server server;
    std::atomic<bool> stopping{false};
    std::atomic<int> hits{0};

   private:
    std::thread thread_;
};

}  // namespace korvessa::reports::netns
