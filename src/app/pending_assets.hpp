#pragma once
// Images that report collection (and the image export tool) ask the front end
// to render: request id -> the one-shot slot its waiter listens on. The
// command that brings the front end's answer resolves the slot. Thread-safe.
#include "scanner/engine/async.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvessa::app {

// The front end's answer to one "report-asset-request".
struct AssetAnswer {
    std::string png_base64;
    std::string tiles;
    std::string theme;
    std::string zoom;
};

class PendingAssetRequests {
public:
    using Slot = scanner::engine::OneShot<AssetAnswer>;

    // Opens a request; the waiter awaits the returned slot and calls remove()
    // when it gives up.
    std::shared_ptr<Slot> open(std::string request_id);
    // Hands the answer to the waiter; false when no request has that id.
    bool resolve(std::string_view request_id, AssetAnswer answer);
    void remove(std::string_view request_id);
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots_;  // GUARDED_BY(mu_)
};

}  // namespace korvessa::app
