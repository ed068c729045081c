#pragma once
// Images that report collection and the heatmap export ask the front end to
// render: request id -> the one-shot slot its waiter listens on. The command
// resolve_report_asset brings the front end's answer (decode_capture_reply).
//
// Thread safety: every member may be called from any thread; the lock is
// held only to insert or remove a slot, never while decoding or waiting.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "scanner/engine/async.hpp"
#include "util/error.hpp"

namespace korvessa::app {

// Whether the basemap had rendered behind the grid when the image was taken.
enum class TileStatus { ok, missing, unknown };

std::string_view tile_status_text(TileStatus s);

// The front end's answer to one "report-asset-request".
struct GridCaptureReply {
    std::string png;  // the decoded file, starting with the PNG signature
    TileStatus tiles = TileStatus::unknown;
    std::string theme;
    std::string zoom;
};

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";
inline constexpr std::size_t kMaxCaptureEncodedChars = 34'952'539;
inline constexpr std::size_t kMaxCaptureBytes = 26'214'400;

class PendingAssetRequests {
   public:
    // Empty when the waiter gave up (its time ran out) before an answer came.
    using Slot = scanner::engine::OneShot<std::optional<GridCaptureReply>>;

    // Opens a request before the event goes out, so that no answer can
    // arrive unregistered. A second registration of an id replaces the first.
    std::shared_ptr<Slot> register_request(std::string request_id);

    // Removes the request and hands it the reply; a reply for an unknown or
    // already answered id, or for a waiter that gave up, is dropped.
    void resolve(std::string_view request_id, GridCaptureReply reply);

    // Forgets a request whose waiter stopped waiting.
    void abandon(std::string_view request_id);

    [[nodiscard]] std::size_t size() const;

   private:
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots_;  // GUARDED_BY(mu_)
};

// The body of resolve_report_asset: checks and decodes the answer (bare
// base64 or a "data:image/png;base64," URL) and resolves the request. A
// refused answer leaves the request waiting. Errors:
//   "capture reply is too large ({} encoded chars; maximum 34952539)"
//   "invalid base64 in capture reply: {}"
//   "capture reply is too large ({} bytes; maximum 26214400)"
//   "capture reply is not a PNG image"
Result<void> decode_capture_reply(PendingAssetRequests& pending, std::string_view request_id,
                                  std::string_view png_base64, TileStatus tiles, std::string theme,
                                  std::string zoom);

// Waits for the slot's reply for at most `limit`; empty after the limit. The
// request is abandoned then, so a late answer is dropped.
boost::asio::awaitable<std::optional<GridCaptureReply>> await_asset_reply(
    PendingAssetRequests& pending, std::string request_id, std::shared_ptr<PendingAssetRequests::Slot> slot,
    std::chrono::steady_clock::duration limit);

}  // namespace korvessa::app

namespace korvessa::json {
template <>
struct EnumInfo<app::TileStatus> {
    static constexpr std::string_view name = "TileStatus";
    static constexpr std::array<std::string_view, 3> texts = {"ok", "missing", "unknown"};
};
}  // namespace korvessa::json
