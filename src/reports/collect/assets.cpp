/*
 * Stores, finds, reads and deletes the files of a report under <data_dir>/reports/<id>. Ids and
 * names are checked as plain text before they become part of a path. Storing and looking up then
 * resolve the real path and confirm that it still lies inside the report's folder, and reading
 * goes through that lookup.
 */
#include "reports/collect/assets.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "util/file_write.hpp"

namespace korvessa::reports {

namespace fs = std::filesystem;

namespace {

using Kind = ReportAssetError::Kind;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

ReportAssetError bad_id(std::string_view id) {
    return {Kind::InvalidReportId,
            "invalid report id '" + std::string(id) + "' (allowed: alphanumerics and dashes, max 40 chars)"};
}

ReportAssetError bad_name(std::string_view name) {
    return {Kind::InvalidAssetName,
            "invalid asset name '" + std::string(name) +
                "' (allowed: lowercase letters, digits, dashes, one extension from png/jpg/jpeg/webp/json, max 64 "
                "chars)"};
}

ReportAssetError io(const std::string& text) { return {Kind::Io, "asset io error: " + text}; }

// The id is checked first, so when both are bad the error names the id.
std::optional<ReportAssetError> check(std::string_view id, std::string_view name) {
    if (!is_valid_report_id(id)) return bad_id(id);
    if (!is_valid_asset_name(name)) return bad_name(name);
    return std::nullopt;
}

}  // namespace

void throw_exception_from_error(const ReportAssetError& e, const boost::source_location&) {
    throw std::runtime_error(e.text);
}

bool is_valid_report_id(std::string_view id) {
    // Only letters, digits and dashes pass, so an id can be neither ".." nor contain a path
    // separator.
    if (id.empty() || id.size() > 40) return false;
    for (char c : id)
        if (!ascii_alnum(c) && c != '-') return false;
    return true;
}

bool is_valid_asset_name(std::string_view name) {
    if (name.size() > 64) return false;
    // The search is for the last dot, and the part before it may hold none. So "a.tar.png" fails
    // on its first dot, and ".png" fails for having nothing before it.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    for (char c : name.substr(0, dot))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    const auto ext = name.substr(dot + 1);
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp" || ext == "json";
}

Result<fs::path> report_asset_dir(const fs::path& data_dir, std::string_view report_id) {
    if (!is_valid_report_id(report_id)) return Error("invalid report id '" + std::string(report_id) + "'");
    // Creates the folder if needed, which suits storing; report_asset_path builds the same path
    // itself so that a lookup leaves no empty folder behind.
    fs::path dir = data_dir / "reports" / std::string(report_id);
    if (auto made = util::create_folders(dir); !made) return made.error();
    return dir;
}

AssetResult<fs::path> ensure_inside_report_dir(const fs::path& dir, const fs::path& asset) {
    std::error_code ec;
    // canonical() resolves every link and fails if the path does not exist, so the asset must
    // already be written when this is called.
    const fs::path real_dir = fs::canonical(dir, ec);
    if (ec) return io(util::os_error_text(ec.value()));
    const fs::path real_asset = fs::canonical(asset, ec);
    if (ec) return io(util::os_error_text(ec.value()));
    auto a = real_asset.begin();
    // Compares whole components, not characters: a folder "a1" is no prefix of "a10/x.png",
    // although the text would match. The end test comes first because the asset path may be the
    // shorter one.
    for (auto d = real_dir.begin(); d != real_dir.end(); ++d, ++a)
        if (a == real_asset.end() || *a != *d)
            return ReportAssetError{Kind::Escaped, "asset path " + util::path_text(real_asset) +
                                                       " escaped the report dir " + util::path_text(real_dir)};
    return real_asset;
}

AssetResult<fs::path> store_report_asset(const fs::path& data_dir, std::string_view report_id, std::string_view name,
                                         std::string_view bytes) {
    if (auto bad = check(report_id, name)) return *bad;
    auto dir = report_asset_dir(data_dir, report_id);
    if (!dir) return io(dir.error().message);
    const fs::path file = *dir / std::string(name);
    // Through a temporary file and a rename: a link planted under the name is
    // replaced, never written through.
    if (auto written = util::write_file_replacing(file, bytes); !written) {
        std::error_code ec;
        // Only a symbolic link under the name earns a second try, after the link itself is
        // removed; any other failure is returned as it came.
        if (!fs::is_symlink(fs::symlink_status(file, ec))) return io(written.error().message);
        fs::remove(file, ec);
        if (ec) return io(util::os_error_text(ec.value()));
        if (auto again = util::write_file_replacing(file, bytes); !again) return io(again.error().message);
    }
    return ensure_inside_report_dir(*dir, file);
}

AssetResult<fs::path> report_asset_path(const fs::path& data_dir, std::string_view report_id,
                                        std::string_view name) {
    if (auto bad = check(report_id, name)) return *bad;
    const fs::path dir = data_dir / "reports" / std::string(report_id);
    const fs::path file = dir / std::string(name);
    std::error_code ec;
    // Looks at the entry itself without following it, so a link is reported as not found even if
    // its target exists.
    const auto st = fs::symlink_status(file, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st) || fs::is_symlink(st))
        return ReportAssetError{Kind::NotFound, "asset not found: " + util::path_text(file)};
    return ensure_inside_report_dir(dir, file);
}

AssetResult<std::string> read_report_asset(const fs::path& data_dir, std::string_view report_id,
                                           std::string_view name) {
    auto path = report_asset_path(data_dir, report_id, name);
    if (!path) return path.error();
    // The checked real path, opened without blocking and without following
    // a link: a FIFO or a link put there since is refused, not waited on.
    auto file = util::RegularFile::open(*path);
    if (!file) return io("cannot open " + util::path_text(*path) + ": " + file.error().message);
    // The limit is the largest possible value, so the whole file is read into memory whatever its
    // size.
    auto bytes = file->read(std::numeric_limits<std::uint64_t>::max());
    if (!bytes) return io("cannot read " + util::path_text(*path) + ": " + bytes.error().message);
    return std::move(*bytes);
}

Result<void> remove_report_assets(const fs::path& data_dir, std::string_view report_id) {
    // Must come before the removal: an empty id would make the path below the folder that holds
    // every report.
    if (!is_valid_report_id(report_id)) return Error("invalid report id '" + std::string(report_id) + "'");
    std::error_code ec;
    fs::remove_all(data_dir / "reports" / std::string(report_id), ec);
    // A folder that does not exist counts as removed, so a repeated call succeeds.
    if (ec && ec != std::errc::no_such_file_or_directory) return Error(util::os_error_text(ec.value()));
    return {};
}

}  // namespace korvessa::reports
