#pragma once
// What every stage of one DataForSEO scan run shares: the scan, the run's
// credentials and ledger, and where point results and costs go.
#include <atomic>
#include <string>
#include <vector>

#include "models/grid_point.hpp"
#include "scanner/dataforseo/environment.hpp"
#include "scanner/dataforseo/ledger.hpp"
#include "scanner/dataforseo/point_outcome.hpp"

namespace korvessa::scanner::dataforseo {

// The scan engine's storage of point results; the scan's rank list and its
// saved/failed counters live behind it. Neither call fails its caller.
class PointSink {
   public:
    virtual ~PointSink() = default;
    // Stores the point only (a point that finished after a cancel request).
    virtual void save(const PointOutcome& outcome) = 0;
    // Stores the point, raises the scan's completed points and emits
    // "scan-progress".
    virtual void persist(const PointOutcome& outcome) = 0;
};

// What a run reads about its scan.
struct ApiScanContext {
    std::string scan_id;
    std::string project_id;
    std::string keyword;
    std::string business_name;
    std::vector<models::GridPoint> points;      // the grid in order, centre first
    const std::atomic<bool>* cancel = nullptr;  // set by the cancel path; only read here

    [[nodiscard]] bool cancel_requested() const { return cancel != nullptr && cancel->load(); }
};

struct RunContext {
    const Environment& env;
    const DataForSeoCredentials& creds;
    const ApiScanContext& scan;
    std::string mode;
    UsageStore& usage;
    SystemLogSink& log;
    PointSink& points;
    ApiScanLedger& ledger;
    bool cancelled = false;  // set when the run stops because the scan was cancelled

    void diag(const std::string& line) const {
        if (env.diag) env.diag(line);
    }
};

}  // namespace korvessa::scanner::dataforseo
