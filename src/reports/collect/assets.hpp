#pragma once
// The report's image folder: <data folder>/reports/<report id>/<asset name>.
// Every operation checks the id and the name before touching the disk and
// proves through real paths that what it hands out lies inside the folder.
// Links are never followed when writing or finding an asset.
//
// Blocking file-system calls; run them on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

#include <boost/assert/source_location.hpp>

namespace korvessa::reports {

struct ReportAssetError {
    enum class Kind { InvalidReportId, InvalidAssetName, NotFound, Escaped, Io };
    Kind kind = Kind::Io;
    std::string text;  // the display text
};

[[noreturn]] void throw_exception_from_error(const ReportAssetError& e, const boost::source_location&);

template <class T>
using AssetResult = boost::system::result<T, ReportAssetError>;

bool is_valid_report_id(std::string_view id);
bool is_valid_asset_name(std::string_view name);

// The report's folder, created when missing. Error: "invalid report id '{}'"
// or the OS error.
Result<std::filesystem::path> report_asset_dir(const std::filesystem::path& data_dir, std::string_view report_id);

// Writes (or replaces) the file; the stored file's real path.
AssetResult<std::filesystem::path> store_report_asset(const std::filesystem::path& data_dir,
                                                      std::string_view report_id, std::string_view name,
                                                      std::string_view bytes);

// An existing regular file (not a link) of the report; its real path.
AssetResult<std::filesystem::path> report_asset_path(const std::filesystem::path& data_dir,
                                                     std::string_view report_id, std::string_view name);

AssetResult<std::string> read_report_asset(const std::filesystem::path& data_dir, std::string_view report_id,
                                           std::string_view name);

// Removes the report's folder; a folder that does not exist is no error.
Result<void> remove_report_assets(const std::filesystem::path& data_dir, std::string_view report_id);

AssetResult<std::filesystem::path> ensure_inside_report_dir(const std::filesystem::path& dir,
                                                            const std::filesystem::path& asset);

}  // namespace korvessa::reports
