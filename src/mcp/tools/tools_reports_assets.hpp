#pragma once
// A complete report's images: listing the stored files, and filling the empty
// slots from image files an agent produced itself.
#include <array>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "json/writer.hpp"
#include "mcp/tools/tool_handlers.hpp"

namespace korvessa::mcp {

inline constexpr std::uint64_t kMaxAgentImageBytes = 20971520;
inline constexpr std::string_view kNothingToSet =
    "Nothing to set: pass at least one of desktop, mobile, grid, competitor.";

// The asset entries {name, path, description, bytes} of a complete report, in
// stem order (png before jpg). Errors: "Report {} not found", the
// still-collecting text with the status, database errors.
Result<json::Value> report_asset_list(db::Database& db, const std::filesystem::path& data_dir,
                                      std::string_view report_id);

struct SlotRequest {
    std::string_view slot;  // desktop, mobile, grid, competitor
    std::optional<std::string> path;
};
struct PreparedAgentImage {
    std::string slot;
    std::string jpeg;
};

// Decodes the bytes, enforces the side and pixel caps, scales to at most
// 1280 px wide and encodes JPEG. Its error texts begin with a verb ("is not a
// readable image: ..."), so they read on after the file's path.
using ImageNormalizer = std::function<Result<std::string>(std::string_view bytes)>;
ImageNormalizer report_image_normalizer();

// Checks and prepares every requested image in slot order; the first failure
// is the agent's refusal text. Blocking file I/O and decoding: run it on the
// blocking pool.
Result<std::vector<PreparedAgentImage>> validate_agent_images(const std::array<SlotRequest, 4>& requests,
                                                              const ImageNormalizer& normalize);

// The outcome of storing agent images: a value, a refusal the agent can act
// on, or a failure.
struct AssetsStored {
    enum class Kind { stored, refused, failed };
    Kind kind = Kind::stored;
    std::string message;
    json::Value value;  // {assets, filled} when stored
};

// Where a stored image file goes; tests inject write failures.
using AssetWriter = std::function<bool(const std::filesystem::path& data_dir, std::string_view report_id,
                                       std::string_view name, std::string_view bytes)>;
AssetWriter report_asset_writer();

// Claims the slots under one hold of the database lock, rescores and stores,
// then writes the files; slots whose file could not be written are retracted.
AssetsStored set_report_assets(db::Database& db, const std::filesystem::path& data_dir,
                               std::string_view report_id, const std::vector<PreparedAgentImage>& images,
                               std::string_view method, const AssetWriter& write = report_asset_writer());

boost::asio::awaitable<ToolOutcome> run_report_get_assets(HandlerContext ctx, IdParam p);
boost::asio::awaitable<ToolOutcome> run_report_set_assets(HandlerContext ctx, ReportSetAssetsParam p);

}  // namespace korvessa::mcp
