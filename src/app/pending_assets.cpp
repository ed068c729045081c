/*
 * Pairs images arriving from the front end with the coroutines waiting for them. A caller
 * registers an id and awaits the returned slot; decode_capture_reply checks the answer, and
 * resolve fills that slot. Map and waiter share ownership, so the slot survives its removal from
 * the map.
 */
#include "app/pending_assets.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/base64.hpp"

namespace korvessa::app {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
}

std::string_view tile_status_text(TileStatus s) {
    // The enum value is the index, so texts must keep the order of TileStatus.
    return json::EnumInfo<TileStatus>::texts[static_cast<std::size_t>(s)];
}

std::shared_ptr<PendingAssetRequests::Slot> PendingAssetRequests::register_request(std::string request_id) {
    auto slot = std::make_shared<Slot>();
    std::lock_guard lock(mu_);
    // A replaced slot can no longer be reached by id, so its waiter runs to its deadline.
    slots_[std::move(request_id)] = slot;
    return slot;
}

void PendingAssetRequests::resolve(std::string_view request_id, GridCaptureReply reply) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(mu_);
        auto it = slots_.find(request_id);
        if (it == slots_.end()) return;
        // Taken out under the lock but set after it, so nothing that set wakes runs with mu_ held.
        slot = std::move(it->second);
        slots_.erase(it);
    }
    // False when the waiter already gave up: the reply is dropped.
    (void)slot->set(std::move(reply));
}

void PendingAssetRequests::abandon(std::string_view request_id) {
    std::lock_guard lock(mu_);
    if (auto it = slots_.find(request_id); it != slots_.end()) slots_.erase(it);
}

std::size_t PendingAssetRequests::size() const {
    std::lock_guard lock(mu_);
    return slots_.size();
}

Result<void> decode_capture_reply(PendingAssetRequests& pending, std::string_view request_id,
                                  std::string_view png_base64, TileStatus tiles, std::string theme,
                                  std::string zoom) {
    std::string_view text = png_base64;
    // Text shorter than the 22-character prefix can neither start with it nor exceed the limit.
    if (text.size() >= kPngDataUrlPrefix.size()) {
        if (text.starts_with(kPngDataUrlPrefix)) text.remove_prefix(kPngDataUrlPrefix.size());
        // Measured before decoding, so an oversized answer costs no work.
        if (text.size() > kMaxCaptureEncodedChars)
            return Error("capture reply is too large (" + std::to_string(text.size()) +
                         " encoded chars; maximum " + std::to_string(kMaxCaptureEncodedChars) + ")");
    }
    auto bytes = util::decode_base64_strict(text);
    if (!bytes) return Error("invalid base64 in capture reply: " + bytes.error().message);
    // Still needed after the first check: 34,952,536 unpadded characters pass that one but decode
    // to 26,214,402 bytes.
    if (bytes->size() > kMaxCaptureBytes)
        return Error("capture reply is too large (" + std::to_string(bytes->size()) + " bytes; maximum " +
                     std::to_string(kMaxCaptureBytes) + ")");
    if (!bytes->starts_with(kPngSignature)) return Error("capture reply is not a PNG image");
    // Success is returned even when no request has this id, since resolve reports nothing.
    pending.resolve(request_id,
                    GridCaptureReply{std::move(*bytes), tiles, std::move(theme), std::move(zoom)});
    return {};
}

asio::awaitable<std::optional<GridCaptureReply>> await_asset_reply(
    PendingAssetRequests& pending, std::string request_id, std::shared_ptr<PendingAssetRequests::Slot> slot,
    std::chrono::steady_clock::duration limit) {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, limit);
    // The first of answer and deadline fills the slot; the other finds it set.
    timer->async_wait([slot](const boost::system::error_code& ec) {
        // The cancel below ends the wait with an error code, which must not fill the slot.
        if (!ec) (void)slot->set(std::nullopt);
    });
    std::optional<GridCaptureReply> reply = co_await slot->async_wait(asio::use_awaitable);
    timer->cancel();
    // After a timeout the map may still hold the slot; a delivered reply means resolve has already
    // erased it.
    if (!reply) pending.abandon(request_id);
    co_return reply;
}

}  // namespace korvessa::app
