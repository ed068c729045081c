#pragma once
// A DataForSEO run against the loopback fake: the real HTTP client, a
// simulated clock, an in-memory credential store and recording sinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/credentials_memory.hpp"
#include "scanner/dataforseo/environment.hpp"
#include "scanner/dataforseo/run_context.hpp"
#include "scanner/dataforseo/scan_run.hpp"
#include "support/fake_dataforseo_server.hpp"

namespace korvessa::scanner::dataforseo::test {

class RecordingPointSink final : public PointSink {
   public:
    void save(const PointOutcome& o) override { add(o, false); }
    void persist(const PointOutcome& o) override { add(o, true); }

    struct Stored {
        PointOutcome outcome;
        bool with_progress = false;
    };
    std::vector<Stored> stored() const {
        std::lock_guard lock(mu_);
        return stored_;
    }
    // Stored outcomes by point index (each point at most once, or the test fails).
    std::map<std::size_t, PointOutcome> by_point() const {
        std::map<std::size_t, PointOutcome> out;
        for (const auto& s : stored()) {
            EXPECT_TRUE(out.emplace(s.outcome.point_index, s.outcome).second)
                << "point " << s.outcome.point_index << " stored twice";
        }
        return out;
    }
    std::function<void(const PointOutcome&)> on_store;

   private:
    void add(const PointOutcome& o, bool progress) {
        {
            std::lock_guard lock(mu_);
            stored_.push_back({o, progress});
        }
        if (on_store) on_store(o);
    }
    mutable std::mutex mu_;
    std::vector<Stored> stored_;
};

class FakeUsage final : public UsageStore {
   public:
    Result<double> month_spend_usd() override {
        ++month_reads;
        if (month_error) return Error(*month_error);
        return month_spend;
    }
    Result<void> set_scan_cost(std::string_view, double cost) override {
        costs.push_back(cost);
        return {};
    }
    Result<void> upsert_scan_api_usage(std::string_view scan_id, std::string_view provider,
                                       std::string_view mode, std::int64_t points, double cost) override {
        usage.push_back({std::string(scan_id), std::string(provider), std::string(mode), points, cost});
        return {};
    }
    struct Row {
        std::string scan_id, provider, mode;
        std::int64_t points = 0;
        double cost = 0;
    };
    double month_spend = 0;
    std::optional<std::string> month_error;
    int month_reads = 0;
    std::vector<double> costs;
    std::vector<Row> usage;
};

class RecordingLog final : public SystemLogSink {
   public:
    struct Entry {
        models::LogCategory category;
        models::LogSeverity severity;
        std::string event_type, description;
        json::Value details;
    };
    void write(models::LogCategory c, models::LogSeverity s, std::string_view e, std::string_view d,
               const json::Value& details) override {
        std::lock_guard lock(mu);
        entries.push_back({c, s, std::string(e), std::string(d), details});
    }
    std::mutex mu;
    std::vector<Entry> entries;
};

class Lines {
   public:
    DiagnosticWriter writer() {
        return [this](std::string_view l) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(l);
        };
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    std::size_t count_containing(std::string_view part) const {
        auto l = all();
        return static_cast<std::size_t>(std::count_if(
            l.begin(), l.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; }));
    }

   private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

struct HarnessOptions {
    std::chrono::milliseconds grace{10000};  // of the simulated clock: generous, for loaded machines
    std::size_t workers = 16;                // of the fake server: requests answered at once
};

// Everything one provider test needs, ready to run.
struct Harness {
    testing::FakeDataForSeoServer server;
    std::unique_ptr<util::HttpClient> http = util::make_curl_http_client();
    SimulatedRunClock clock;
    platform::MemoryCredentialStore credentials;
    FakeUsage usage;
    RecordingLog log;
    RecordingPointSink points;
    Lines diag;
    Environment env{*http, ApiConfig{server.base_url(), "google.com"}, clock, Timings{}, diag.writer()};
    std::atomic<bool> cancel{false};
    int releases = 0;

    explicit Harness(HarnessOptions o = {}) : server(o.workers), clock(o.grace) {
        EXPECT_TRUE(credentials.set(platform::kDataForSeoLoginKey, testing::FakeDataForSeoServer::kLogin));
        EXPECT_TRUE(
            credentials.set(platform::kDataForSeoPasswordKey, testing::FakeDataForSeoServer::kPassword));
    }

    // Point i lies at latitude 10 + i, so a fake can tell the points apart.
    static std::vector<models::GridPoint> grid(std::size_t n) {
        std::vector<models::GridPoint> g;
        for (std::size_t i = 0; i < n; ++i) g.push_back({10.0 + static_cast<double>(i), -74.0, 0, 0});
        return g;
    }
    // The point of a live request body.
    static std::size_t point_of(const std::string& body) {
        auto at = body.find("\"location_coordinate\":\"");
        return static_cast<std::size_t>(std::stod(body.substr(at + 23)) - 10.0 + 0.5);
    }

    ScanRunRequest request(std::size_t n, std::string mode = "live") {
        ScanRunRequest r;
        r.scan.scan_id = "scan-1";
        r.scan.project_id = "project-1";
        r.scan.keyword = "plumber";
        r.scan.business_name = "Acme Plumbing";
        r.scan.points = grid(n);
        r.scan.cancel = &cancel;
        r.mode = std::move(mode);
        r.release_reservation = [this] { ++releases; };
        return r;
    }

    ScanRunOutcome run(const ScanRunRequest& r) {
        ScanRunServices s{env, credentials, usage, log, points};
        return run_dataforseo_scan(s, r);
    }
};

}  // namespace korvessa::scanner::dataforseo::test
