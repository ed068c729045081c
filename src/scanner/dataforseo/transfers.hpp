#pragma once
// A set of HTTP transfers in flight whose results are taken one at a time in
// completion order, on the owner's thread. The HTTP client's threads only
// hand results over; everything else happens where `next` is called.
//
// Thread safety: one owner thread; the client's callbacks are safe to run at
// any time, even after the set is gone.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "scanner/dataforseo/run_clock.hpp"
#include "util/http_client.hpp"

namespace korvessa::scanner::dataforseo {

class TransferSet {
   public:
    struct Finished {
        std::uint64_t tag = 0;
        util::HttpResult result;
    };

    TransferSet(util::HttpClient& http, RunClock& clock);
    ~TransferSet();  // cancels what is still in flight
    TransferSet(const TransferSet&) = delete;
    TransferSet& operator=(const TransferSet&) = delete;

    // REQUIRES: `tag` is not in flight.
    void start(std::uint64_t tag, util::HttpRequest request);
    [[nodiscard]] std::size_t in_flight() const { return in_flight_.size(); }

    // The next finished transfer; nothing when `deadline` passes first (the
    // transfers stay in flight). REQUIRES: in_flight() > 0.
    std::optional<Finished> next(RunClock::TimePoint deadline = RunClock::never());

    // Cancels every transfer in flight and forgets it; returns their tags.
    std::vector<std::uint64_t> abandon();

   private:
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<Finished> done;  // GUARDED_BY(mu)
    };

    util::HttpClient& http_;
    RunClock& clock_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::unordered_map<std::uint64_t, util::TransferId> in_flight_;
};

}  // namespace korvessa::scanner::dataforseo
