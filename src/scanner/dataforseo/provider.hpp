#pragma once
// The scan engine's DataForSEO path on this provider. The provider's own
// work blocks (HTTP exchanges, pauses, waits on the hard deadline), so it
// runs on threads of the provider's own; only the storing of point results
// hops back onto the scan's strand, where the engine's recorder lives.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>

#include "db/database.hpp"
#include "scanner/dataforseo/environment.hpp"
#include "scanner/dataforseo/run_context.hpp"
#include "scanner/engine/dataforseo_path.hpp"

namespace korvessa::scanner::dataforseo {

namespace asio = boost::asio;

struct ProviderDeps {
    util::HttpClient& http;                  // the shared client; outlives the provider
    platform::CredentialStore& credentials;  // outlives the provider
    std::shared_ptr<UsageStore> usage;
    std::shared_ptr<SystemLogSink> log;
    ApiConfig api = api_config_from_environment();
    RunClock* clock = nullptr;  // default: the steady clock
    Timings timings = {};
    DiagnosticWriter diag = stderr_diagnostics();
};

class DataForSeoProvider final : public engine::DataForSeoPath {
   public:
    explicit DataForSeoProvider(ProviderDeps deps);
    ~DataForSeoProvider() override;

    asio::awaitable<engine::PreflightOutcome> preflight(const engine::ApiPreflightRequest& request) override;
    asio::awaitable<Result<std::uint64_t>> run(engine::ApiScanRequest& request) override;

    // For the settings screen's connection test (blocking).
    [[nodiscard]] const Environment& environment() const { return env_; }

   private:
    ProviderDeps deps_;
    Environment env_;
    boost::asio::thread_pool pool_{2};
};

// The production provider: costs and spend on the application database,
// system-log entries in its log table.
std::shared_ptr<DataForSeoProvider> make_dataforseo_provider(util::HttpClient& http,
                                                             platform::CredentialStore& credentials,
                                                             std::shared_ptr<db::Database> db);

// Stores point results through the engine's recorder, on the scan's strand.
// Each call blocks its (non-strand) thread until the strand has done it.
class StrandPointSink final : public PointSink {
   public:
    StrandPointSink(boost::asio::any_io_executor strand, engine::ScanPointRecorder& recorder)
        : strand_(std::move(strand)), recorder_(recorder) {}
    void save(const PointOutcome& outcome) override;
    void persist(const PointOutcome& outcome) override;

   private:
    boost::asio::any_io_executor strand_;
    engine::ScanPointRecorder& recorder_;
};

engine::ApiPointOutcome to_engine_outcome(const PointOutcome& outcome);

}  // namespace korvessa::scanner::dataforseo
