#pragma once
// The report job's runner, filled in by report collection. The queue worker
// takes report jobs in turn with scan jobs, emits "report-dequeued", runs
// run() with no time limit and turns an exception into the error text
// "report collection panicked: {}"; any error then goes to on_failed(),
// which stores the failed state, sends the failed progress and writes the
// system-log entry.
//
// Thread-safety: called from the engine's worker only, one job at a time.
#include "scanner/engine/job.hpp"
#include "util/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace korvessa::scanner::engine {

class ReportJobRunner {
public:
    virtual ~ReportJobRunner() = default;
    virtual boost::asio::awaitable<Result<void>> run(const ReportJob& job) = 0;
    virtual void on_failed(const ReportJob& job, const std::string& error) = 0;
};

}  // namespace korvessa::scanner::engine
