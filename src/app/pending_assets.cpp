#include "app/pending_assets.hpp"

namespace korvessa::app {

std::shared_ptr<PendingAssetRequests::Slot> PendingAssetRequests::open(std::string request_id) {
    auto slot = std::make_shared<Slot>();
    std::lock_guard lock(mu_);
    slots_[std::move(request_id)] = slot;
    return slot;
}

bool PendingAssetRequests::resolve(std::string_view request_id, AssetAnswer answer) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(mu_);
        auto it = slots_.find(request_id);
        if (it == slots_.end()) return false;
        slot = std::move(it->second);
        slots_.erase(it);
    }
    return slot->set(std::move(answer));
}

void PendingAssetRequests::remove(std::string_view request_id) {
    std::lock_guard lock(mu_);
    if (auto it = slots_.find(request_id); it != slots_.end()) slots_.erase(it);
}

std::size_t PendingAssetRequests::size() const {
    std::lock_guard lock(mu_);
    return slots_.size();
}

}  // namespace korvessa::app
