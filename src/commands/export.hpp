#pragma once
// Exports: the scan CSV written to a path the caller names (under the
// export-path rules), the export folder and the files the front end saves
// into it (map images, project CSV, log text), and the database backup.
// The operations are shared with the MCP tools.
#include "app/dispatcher.hpp"
#include "db/database.hpp"
#include "models/project.hpp"
#include "models/scan.hpp"
#include "util/export_paths.hpp"
#include "util/local_time.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::platform {
class FileManager;
}

namespace korvessa::commands {

// Largest content one save accepts (40 MiB).
inline constexpr std::size_t kExportSizeLimit = 41'943'040;

inline constexpr const char* kScanCsvHeader = "latitude,longitude,rank,found,distance_meters,top_results,scanned_at\n";

// Great-circle distance in metres (haversine, earth radius 6371000 m).
double distance_meters(double from_lat, double from_lon, double to_lat, double to_lon);

// The whole CSV text of a scan's points. Distances are measured from the
// scan's own centre point (its result marked as centre); a scan without one
// falls back to the project's location.
std::string scan_csv_text(const models::Project& project, const std::vector<models::ScanResult>& results);

// Loads the scan, its project and its points, checks `path` ("csv") against
// `roots` and writes the file at the resolved path. Error texts are shown
// unchanged. The first form uses the user's own folders.
Result<void> export_scan_csv(db::Database& db, std::string_view scan_id, std::string_view path);
Result<void> export_scan_csv(db::Database& db, std::string_view scan_id, std::string_view path,
                             const util::ExportRoots& roots);

// Writes one file into the export folder tree, creating missing folders:
// "Export path has no parent folder", "Couldn't create the folder {}: {}",
// "Couldn't write {}: {}". The first replaces an existing file; the second
// never does and answers the name it took ("name (2).png" when taken).
Result<void> write_export_file(const std::filesystem::path& file, std::string_view bytes);
Result<std::filesystem::path> write_new_export_file(const std::filesystem::path& file, std::string_view bytes);

// The saves behind save_scan_image, save_project_csv and save_log_export;
// each answers the path written, as text. Blocking.
Result<std::string> save_scan_image_inner(db::Database& db, std::string_view scan_id, const std::string& png,
                                          const std::optional<std::string>& label,
                                          const util::LocalCalendar& cal = {});
Result<std::string> save_project_csv_inner(db::Database& db, std::string_view project_id, std::string_view csv,
                                           const util::LocalCalendar& cal = {});
Result<std::string> save_log_export_task(db::Database& db, std::string_view text,
                                         const util::LocalCalendar& cal = {});

// Copies the database into the export folder (created when missing) as
// "korvessa_backup_{%Y%m%d_%H%M%S}.db" (local time) and answers its path.
// Blocking; holds the database for the copy.
Result<std::string> export_database_backup_inner(db::Database& db, const util::LocalCalendar& cal = {});

// Every window or tab that sees a scan complete exports its image when
// automatic export is on; the scan's image is saved once, and the later
// callers get the path of that one. Thread-safe.
class AutomaticExports {
public:
    static constexpr std::size_t kRemembered = 1000;
    static constexpr std::chrono::seconds kWait{60};

    // Runs `save` for the first automatic export of `scan_id`. A caller that
    // comes while it runs waits for it (at most kWait) and answers the same
    // path; after a failed save the next caller tries again.
    Result<std::string> once(const std::string& scan_id, const std::function<Result<std::string>()>& save);

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::map<std::string, std::optional<std::string>> saved_;  // GUARDED_BY(mu_); nullopt: being saved
    std::deque<std::string> order_;                             // GUARDED_BY(mu_): oldest first
};

struct ExportFolderInfo {
    std::string path;
    bool is_default = true;
    std::string default_path;
};

// What the export commands use of the desktop; tests put fakes here.
struct ExportServices {
    std::shared_ptr<platform::FileManager> file_manager;  // nullptr: the shell's
    util::LocalCalendar calendar{};
};

// export_csv, get_export_folder, pick_export_folder, open_export_folder,
// reveal_export, export_database_backup, save_scan_image, save_project_csv,
// save_log_export. pick_export_folder with a "path" checks a typed folder by
// the export-path rules instead of showing a dialog (browser mode has none);
// save_scan_image with "automatic" true saves a scan's image once.
Result<void> register_export_commands(app::Dispatcher& dispatcher);
Result<void> register_export_commands(app::Dispatcher& dispatcher, ExportServices services);

}  // namespace korvessa::commands

namespace korvessa::json {
template <>
struct RecordInfo<commands::ExportFolderInfo> {
    using T = commands::ExportFolderInfo;
    static constexpr std::string_view name = "ExportFolderInfo";
    static constexpr auto fields = std::make_tuple(field("path", &T::path), field("is_default", &T::is_default),
                                                   field("default_path", &T::default_path));
};
}  // namespace korvessa::json
