/*
 * Writes scans, map images, logs and database backups to files, and opens or shows them in the
 * file manager. The CSV of a single scan goes to a path given by the caller, once it passes the
 * export-path rules; the other exports make their own names under the folder resolved from the
 * settings. Command handlers hand the work to the blocking pool, where the inner functions read
 * what they need, write the file and, except for the single-scan CSV, answer its path. Automatic
 * map images also pass through one shared AutomaticExports, so that several windows asking for the
 * same scan do not each save it.
 */
#include "commands/export.hpp"

#include "app/answer_gate.hpp"
#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "db/dashboard.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "platform/folders.hpp"
#include "platform/reveal.hpp"
#include "scanner/parser/names.hpp"
#include "util/base64.hpp"
#include "util/csv.hpp"
#include "util/export_paths.hpp"
#include "util/export_names.hpp"
#include "util/file_write.hpp"
#include "util/memory.hpp"
#include "util/text.hpp"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvessa::commands {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// Treats the earth as a sphere of its mean radius, which sets the accuracy of the distance column.
constexpr double kEarthRadiusMeters = 6371000.0;
// Pi divided by 180.
constexpr double kDegreesToRadians = 0.017453292519943295;
// The eight bytes that the PNG standard puts at the start of each file.
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// One cell for the whole list, with the rating in brackets where there is one: "Cafe A (4.5); Cafe
// B" for a rated and an unrated entry.
std::string top_results_text(const std::vector<models::TopResult>& list) {
    std::string out;
    for (const auto& r : list) {
        if (!out.empty()) out += "; ";
        // A spreadsheet shows the name as the reader reads it ("&", not "&amp;").
        out += scanner::parser::decode_html_entities(r.name);
        if (r.rating) out += " (" + util::format_plain_number(*r.rating) + ")";
    }
    return out;
}

// Cuts a scan down to what the naming of image files uses. The values are given by position, so
// their order has to follow the fields of util::ImageScan.
util::ImageScan image_scan(const models::Scan& s) {
    return {s.id, s.keyword, s.status == models::ScanStatus::completed, s.started_at, s.completed_at};
}

}  // namespace

// Great-circle distance by the haversine formula, taking degrees. One degree of latitude along a
// meridian gives 0.0174533 times 6371000, about 111195 metres.
double distance_meters(double from_lat, double from_lon, double to_lat, double to_lon) {
    const double phi1 = from_lat * kDegreesToRadians;
    const double phi2 = to_lat * kDegreesToRadians;
    const double dphi = (to_lat - from_lat) * kDegreesToRadians;
    const double dlambda = (to_lon - from_lon) * kDegreesToRadians;
    // Squared half-angle sines make the result independent of direction and of the 180 degree
    // meridian: a longitude difference of 359 degrees gives the same value as one of 1 degree.
    const double a = std::sin(dphi / 2) * std::sin(dphi / 2) +
                     std::cos(phi1) * std::cos(phi2) * std::sin(dlambda / 2) * std::sin(dlambda / 2);
    // This is half the angle between the two points, hence the factor 2 in the result.
    const double c = std::atan2(std::sqrt(a), std::sqrt(1 - a));
    return 2 * c * kEarthRadiusMeters;
}

namespace {

// One point's line, with its distance from the scan's centre.
void append_point_line(std::string& out, const models::ScanResult& r, double centre_lat, double centre_lon) {
    // The order of the cells has to stay that of kScanCsvHeader. Both the in-memory text and the
    // streamed file use this function, so a change to a column reaches both.
    out += util::format_plain_number(r.latitude);
    out += ',';
    out += util::format_plain_number(r.longitude);
    out += ',';
    // A point without a rank leaves the cell empty, so it cannot be mistaken for a position.
    out += util::csv_escape(r.rank ? std::to_string(*r.rank) : std::string());
    out += ',';
    out += r.found ? "true" : "false";
    out += ',';
    out += util::format_two_decimals(distance_meters(centre_lat, centre_lon, r.latitude, r.longitude));
    out += ',';
    // The list is free text taken from business names, so it goes through the text-cell helper
    // instead of the plain escaping used for rank and time.
    out += util::csv_text_cell(top_results_text(r.top_results));
    out += ',';
    out += util::csv_escape(r.scanned_at);
    out += '\n';
}

// The lines of the scan's points, in the order of db::list_scan_result_rows,
// handed to `out` as they are read: no list of points is held. Answers the
// bytes written.
Result<std::size_t> write_scan_lines(db::Database& db, std::string_view scan_id, double project_lat,
                                     double project_lon, util::ReplacingFile& out) {
    // The project's position stands in unless the scan reports a centre of its own. Each line uses
    // the values set at that moment, so the centre has to arrive before the first point.
    double centre_lat = project_lat, centre_lon = project_lon;
    std::string line;
    std::size_t written = 0;
    auto read = db::visit_scan_result_rows_from_centre(
        db, scan_id,
        [&](double lat, double lon) {
            centre_lat = lat;
            centre_lon = lon;
        },
        [&](models::ScanResult& point) -> Result<void> {
            // One string serves every point: clearing it keeps its room, which spares an
            // allocation per line.
            line.clear();
            append_point_line(line, point, centre_lat, centre_lon);
            if (auto r = out.append(line); !r) return r;
            // Counts the point lines only; the caller has already written the header.
            written += line.size();
            return {};
        });
    if (!read) return read.error();
    return written;
}

}  // namespace

// The in-memory form of the scan's CSV. It takes two passes, because the centre may stand anywhere
// in the list and the distance in the very first line already needs it.
std::string scan_csv_text(const models::Project& project, const std::vector<models::ScanResult>& results) {
    // The grid was laid around the scan's own centre; the project may have
    // moved since.
    double centre_lat = project.latitude;
    // Kept when no point is marked as the centre; otherwise the first marked point replaces both
    // coordinates.
    double centre_lon = project.longitude;
    for (const auto& r : results) {
        if (r.is_center) {
            centre_lat = r.latitude;
            centre_lon = r.longitude;
            break;
        }
    }
    std::string out = kScanCsvHeader;
    for (const auto& r : results) append_point_line(out, r, centre_lat, centre_lon);
    return out;
}

// Uses the platform's export roots; the overload below takes them from its caller.
Result<void> export_scan_csv(db::Database& db, std::string_view scan_id, std::string_view path) {
    return export_scan_csv(db, scan_id, path, platform::export_roots());
}

// Scan, project and path are all checked before the output is opened, so an unknown id or a
// refused path does not get as far as a file.
Result<void> export_scan_csv(db::Database& db, std::string_view scan_id, std::string_view path,
                             const util::ExportRoots& roots) {
    auto scan = db::get_scan_row(db, scan_id);
    if (!scan) return scan.error();
    if (!*scan) return Error("Scan not found");
    auto project = db::get_project_row(db, (*scan)->project_id);
    if (!project) return project.error();
    if (!*project) return Error("Project not found");
    // From here on the validated target is used, not the text the caller passed.
    auto target = util::validate_export_path(path, "csv", roots);
    if (!target) return target.error();
    // Written as the points are read: what a large scan holds in memory is
    // one piece of the file and one point.
    auto out = util::ReplacingFile::open(target->path());
    if (!out) return out.error();
    if (auto r = out->append(kScanCsvHeader); !r) return r;
    // If reading or writing a point fails, the function returns without reaching commit, so a
    // partly written export is not committed.
    auto written = write_scan_lines(db, scan_id, (*project)->latitude, (*project)->longitude, *out);
    if (!written) return written.error();
    // The outcome is held back until the memory step below is done, which applies to a failed
    // commit as well.
    auto committed = out->commit();
    // The points of a large scan went through the allocator one at a time:
    // its free pages go back as after any large answer.
    if (*written >= util::kLargeBufferBytes) util::large_buffer_freed();
    return committed;
}

// Writes to exactly this path, replacing a file that is already there, and creates missing folders
// first. Callers that must keep an earlier file use write_new_export_file.
Result<void> write_export_file(const fs::path& file, std::string_view bytes) {
    const fs::path folder = file.parent_path();
    // Needs both a folder and a file name: a bare "scans.csv" has no parent and a path ending in a
    // slash has no file name, so both are refused.
    if (folder.empty() || !file.has_filename()) return Error("Export path has no parent folder");
    if (auto r = util::create_folders(folder); !r)
        return Error("Couldn't create the folder " + util::path_text(folder) + ": " + r.error().message);
    if (auto r = util::write_file_replacing(file, bytes); !r)
        return Error("Couldn't write " + util::path_text(file) + ": " + r.error().message);
    return {};
}

// Like write_export_file, but keeps an existing file. The path in the answer may differ from the
// one asked for, so callers have to report the answer and not their own argument.
Result<fs::path> write_new_export_file(const fs::path& file, std::string_view bytes) {
    const fs::path folder = file.parent_path();
    if (folder.empty() || !file.has_filename()) return Error("Export path has no parent folder");
    if (auto r = util::create_folders(folder); !r)
        return Error("Couldn't create the folder " + util::path_text(folder) + ": " + r.error().message);
    auto written = util::write_file_new(file, bytes);
    if (!written) return Error("Couldn't write " + util::path_text(file) + ": " + written.error().message);
    return written;
}

// Names the image from the project, the scan and its sibling scans, saves it beside earlier ones
// and answers the path it got.
Result<std::string> save_scan_image_inner(db::Database& db, std::string_view scan_id, const std::string& png,
                                          const std::optional<std::string>& label, const util::LocalCalendar& cal) {
    // Size and signature come before any database read, so unsuitable bytes are turned away
    // cheaply. An image of exactly the limit passes.
    if (png.size() > kExportSizeLimit) return Error("The exported image is too large to save");
    if (!png.starts_with(kPngSignature)) return Error("The exported image is not a valid PNG");
    auto scan = db::get_scan_row(db, scan_id);
    if (!scan) return scan.error();
    if (!*scan) return Error("Scan not found");
    auto project = db::get_project_row(db, (*scan)->project_id);
    if (!project) return project.error();
    if (!*project) return Error("Project not found");
    // The name of one image depends on the project's other scans, so all of them are read.
    auto scans = db::list_project_scan_rows(db, (*scan)->project_id);
    if (!scans) return scans.error();
    auto settings = db::load_settings(db);
    if (!settings) return settings.error();
    auto folder = platform::resolve_export_folder(*settings);
    if (!folder) return folder.error();

    // Despite its name the list also holds the scan being saved, as nothing filters it out.
    std::vector<util::ImageScan> others;
    for (const auto& s : *scans) others.push_back(image_scan(s));
    const fs::path path =
        util::scan_image_file_name(folder->path, (*project)->name, image_scan(**scan), others, label, cal);
    // An earlier image of the same name is the user's: the new one takes a
    // numbered name beside it.
    auto written = write_new_export_file(path, png);
    if (!written) return written.error();
    // Taken from the written path, so the log and the answer show the numbered name when one was
    // used.
    const std::string text = util::path_text(*written);
    // Logged once the file exists; the outcome of the logging does not change the answer.
    db::write_system_log(db, models::LogCategory::export_, models::LogSeverity::info, "scan_image_exported",
                         "Map image exported to " + text);
    // Marks the text as the value. An Error is built from text too, so the choice is spelled out.
    return Result<std::string>(boost::system::in_place_value, text);
}

// The CSV text comes ready from the caller; this function chooses its place, a folder per project
// inside the export folder.
Result<std::string> save_project_csv_inner(db::Database& db, std::string_view project_id, std::string_view csv,
                                           const util::LocalCalendar& cal) {
    if (csv.size() > kExportSizeLimit) return Error("The export is too large to save");
    auto project = db::get_project_row(db, project_id);
    if (!project) return project.error();
    if (!*project) return Error("Project not found");
    auto settings = db::load_settings(db);
    if (!settings) return settings.error();
    auto folder = platform::resolve_export_folder(*settings);
    if (!folder) return folder.error();

    // The project's name is put through export_file_name first, since it is free text and becomes
    // a folder name here.
    const fs::path project_folder = folder->path / util::export_file_name((*project)->name);
    // Read once, so that both possible names below speak of the same moment.
    const auto now = cal.clock_or_default().now();
    // The first export of a day carries the date alone. If that file exists, the local time is
    // added, for example 143005 for 14:30:05, and the earlier file stays.
    fs::path path = project_folder / ("scans " + util::format_local_time(now, "%Y-%m-%d", cal) + ".csv");
    // With an error_code, fs::exists reports trouble there instead of throwing through the
    // Result-based code.
    std::error_code ec;
    if (fs::exists(path, ec))
        path = project_folder / ("scans " + util::format_local_time(now, "%Y-%m-%d %H%M%S", cal) + ".csv");
    if (auto r = write_export_file(path, csv); !r) return r.error();
    const std::string text = util::path_text(path);
    db::write_system_log(db, models::LogCategory::export_, models::LogSeverity::info, "scans_csv_exported",
                         "Scans exported to " + text);
    return Result<std::string>(boost::system::in_place_value, text);
}

// The size limit is checked by the command before it starts this, so a new caller has to do the
// same. Unlike the other saves here, this one leaves no entry in the system log.
Result<std::string> save_log_export_task(db::Database& db, std::string_view text, const util::LocalCalendar& cal) {
    auto settings = db::load_settings(db);
    if (!settings) return settings.error();
    auto folder = platform::resolve_export_folder(*settings);
    if (!folder) return folder.error();
    const auto now = cal.clock_or_default().now();
    // The name carries the time down to the second, so no check for an earlier file of the day is
    // made.
    const fs::path path =
        folder->path / ("Korvessa log " + util::format_local_time(now, "%Y-%m-%d %H%M%S", cal) + ".txt");
    if (auto r = write_export_file(path, text); !r) return r.error();
    return Result<std::string>(boost::system::in_place_value, util::path_text(path));
}

// Copies the database through the open connection object, not by reading its file; the file's path
// serves just to confirm that it exists.
Result<std::string> export_database_backup_inner(db::Database& db, const util::LocalCalendar& cal) {
    auto source = db::database_file_path();
    if (!source) return source.error();
    struct stat st {};
    if (::stat(source->c_str(), &st) != 0) return Error("Database file not found");
    // Where every other export goes: an account without a Downloads folder
    // still has one.
    auto settings = db::load_settings(db);
    if (!settings) return settings.error();
    auto folder = platform::resolve_export_folder(*settings);
    if (!folder) return folder.error();
    // The open call below creates a file but no folders, so the export folder has to exist by
    // then.
    if (auto r = util::create_folders(folder->path); !r)
        return Error("Couldn't create the folder " + util::path_text(folder->path) + ": " + r.error().message);
    const auto now = cal.clock_or_default().now();
    const fs::path target =
        folder->path / ("korvessa_backup_" + util::format_local_time(now, "%Y%m%d_%H%M%S", cal) + ".db");

    // Claimed empty and exclusively first: the copy never goes through a link
    // or over a file that is already there.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A second backup within the same second finds the name taken and fails here, leaving the
    // first one as it is.
    if (fd < 0) return Error("Failed to create database backup: " + util::os_error_text(errno));
    ::close(fd);
    // The claimed file is removed again on failure, since an empty or partial .db would look like
    // a usable backup.
    if (auto r = db::backup_database_to(db, target.native()); !r) {
        ::unlink(target.c_str());
        return Error("Failed to create database backup: " + r.error().message);
    }
    const std::string text = util::path_text(target);
    db::write_system_log(db, models::LogCategory::system, models::LogSeverity::info, "database_backup",
                         "Database backed up to " + text);
    return Result<std::string>(boost::system::in_place_value, text);
}

// Runs `save` for a scan unless its image was already saved or is being saved. In saved_, a
// missing entry means nobody has started, an empty one that a save is running, and a path that it
// is done. Later callers get that path without a new file.
Result<std::string> AutomaticExports::once(const std::string& scan_id,
                                           const std::function<Result<std::string>()>& save) {
    {
        std::unique_lock lock(mu_);
        // Waits only while this scan's own save is running; a missing entry or a finished path
        // ends the wait at once.
        const bool settled = changed_.wait_for(lock, kWait, [&] {
            auto it = saved_.find(scan_id);
            return it == saved_.end() || it->second.has_value();
        });
        // After kWait the caller gets an error and does not start a second save beside the running
        // one.
        if (!settled) return Error("Another window is still saving this scan's image");
        auto it = saved_.find(scan_id);
        if (it != saved_.end()) return Result<std::string>(boost::system::in_place_value, *it->second);
        // Claimed under the same lock as the check, so two callers cannot both find the entry
        // missing. The lock is then released, which lets other scans be saved during this one.
        saved_.emplace(scan_id, std::nullopt);
    }
    auto written = save();
    std::lock_guard lock(mu_);
    if (written) {
        saved_[scan_id] = *written;
        // Only finished saves enter order_, so dropping the oldest cannot remove the mark of a
        // running one. A forgotten scan is saved anew if asked for again.
        order_.push_back(scan_id);
        if (order_.size() > kRemembered) {
            saved_.erase(order_.front());
            order_.pop_front();
        }
    } else {
        // Removing the claim lets a waiting caller find no entry and try the save itself.
        saved_.erase(scan_id);
    }
    // All waiters are woken because they share one condition but may wait for different scans;
    // each checks its own entry again.
    changed_.notify_all();
    return written;
}

// ------------------------------------------------------------------ commands

namespace {

using app::AppState;
using app::keys;

constexpr std::string_view kExportTaskFailed = "Export task failed: ";

Result<models::AppSettings> settings_of(AppState& s) { return db::load_settings(*s.db); }

// Answers the default folder next to the one in use, so the caller knows both even when the user
// has chosen another.
Result<ExportFolderInfo> get_export_folder(AppState& s) {
    auto settings = settings_of(s);
    if (!settings) return settings.error();
    auto folder = platform::resolve_export_folder(*settings);
    if (!folder) return folder.error();
    auto fallback = platform::default_export_folder();
    if (!fallback) return fallback.error();
    return ExportFolderInfo{util::path_text(folder->path), folder->is_default, util::path_text(*fallback)};
}

// Picks the manager given at registration, then the shell's, then the browser-mode one. The answer
// is a reference, so the caller has to keep `given` alive while using it.
platform::FileManager& file_manager_of(AppState& s, const std::shared_ptr<platform::FileManager>& given) {
    // Made on the first call and shared by the later ones, which keeps the returned reference
    // valid.
    static const auto fallback = platform::browser_mode_file_manager();
    if (given) return *given;
    return s.shell.files ? *s.shell.files : *fallback;
}

// The typed folder, trimmed, once it passes the export-path rules.
Result<std::optional<std::string>> check_typed_export_folder(const std::string& typed) {
    const std::string text = util::trim_unicode(typed);
    // Tested after trimming, so a text of nothing but white space is refused as well.
    if (text.empty()) return Error("Type the full path of a folder");
    auto checked = platform::validate_export_folder(text);
    if (!checked) return checked.error();
    // Answers the trimmed text, not the checked form of it. The optional matches the dialog's
    // answer, where no value means that nothing was chosen.
    return std::optional<std::string>(text);
}

// The folder may not exist before the first export, so it is created before the file manager is
// asked to open it.
Result<void> open_export_folder(AppState& s, platform::FileManager& files) {
    auto settings = settings_of(s);
    if (!settings) return settings.error();
    auto folder = platform::resolve_export_folder(*settings);
    if (!folder) return folder.error();
    if (auto r = util::create_folders(folder->path); !r)
        return Error("Couldn't create the folder " + util::path_text(folder->path) + ": " + r.error().message);
    struct stat st {};
    // Reports the system's own reason, such as missing permission, before the path is resolved.
    if (::stat(folder->path.c_str(), &st) != 0) return Error("Couldn't open the folder: " + util::os_error_text(errno));
    auto canonical = util::canonicalize_path(folder->path);
    if (!canonical) return Error("Couldn't open the folder: " + canonical.error().message);
    if (auto r = files.open_folder(*canonical); !r) return Error("Couldn't open the folder: " + r.error().message);
    return {};
}

// Shows a file that lies in the current export folder. After the user changes that folder, files
// left in the old one are judged against the new one.
Result<void> reveal_export(AppState& s, platform::FileManager& files, const std::string& path) {
    // The text is checked before it is turned into a path or compared with the folder.
    if (auto clean = util::check_path_text(path); !clean) return clean.error();
    auto settings = settings_of(s);
    if (!settings) return settings.error();
    auto folder = platform::resolve_export_folder(*settings);
    if (!folder) return folder.error();
    if (!platform::check_reveal_path(folder->path, fs::path(path)))
        return Error("That file is not in your Korvessa export folder");
    auto canonical = util::canonicalize_path(fs::path(path));
    if (!canonical) return Error("Couldn't open the folder: " + canonical.error().message);
    if (auto r = files.show_file(*canonical); !r) return Error("Couldn't open the folder: " + r.error().message);
    return {};
}

}  // namespace

// Registers with empty services: without a file manager of its own, file_manager_of falls through
// to the shell's or the browser-mode one.
Result<void> register_export_commands(app::Dispatcher& dispatcher) {
    return register_export_commands(dispatcher, ExportServices{});
}

Result<void> register_export_commands(app::Dispatcher& dispatcher, ExportServices services) {
    // `services` ends with this call while the handlers live on, so they capture copies of the
    // manager and the calendar.
    auto files = services.file_manager;
    // One object for all calls of save_scan_image; created inside the handler, it would forget
    // each save at once.
    auto automatic_exports = std::make_shared<AutomaticExports>();
    const util::LocalCalendar cal = services.calendar;
    app::CommandArea area("export");

    area.async("export_csv", keys("scanId", "path"),
               [](AppState& s, std::string scan_id, std::string path) -> asio::awaitable<Result<void>> {
                   auto db = s.db;
                   // A large scan's file is written in pieces: it counts
                   // among the large answers with one share (its piece and
                   // the point being read), and the window's own export
                   // never waits behind an agent's.
                   app::AnswerGate::Place place;
                   // Small scans take no share. For a large one `place` lives in the coroutine, so
                   // the share is held until the awaited job has finished.
                   if (db::scan_results_estimate(*db, scan_id, 0) >= app::kSmallAnswerBytes)
                       place = app::large_answers().enter_now(app::kAnswerShareBytes);
                   auto job = [db, scan_id, path]() -> Result<void> { return export_scan_csv(*db, scan_id, path); };
                   co_return co_await app::run_blocking_task(s.blocking, std::move(job), kExportTaskFailed);
               });

    area.async("get_export_folder", [](AppState& s) -> asio::awaitable<Result<ExportFolderInfo>> {
        // Borrows the state by reference instead of copying a handle, so the state has to outlive
        // the job.
        auto job = [&s]() -> Result<ExportFolderInfo> { return get_export_folder(s); };
        co_return co_await app::run_blocking_task(s.blocking, std::move(job), kExportTaskFailed);
    });

    area.async("pick_export_folder", keys("path"),
               [](AppState& s,
                  std::optional<std::string> typed) -> asio::awaitable<Result<std::optional<std::string>>> {
                   // A typed path is checked and answered without a dialog, which also works where
                   // the shell offers none.
                   if (typed) {
                       auto check = [typed = *typed] { return check_typed_export_folder(typed); };
                       co_return co_await app::run_blocking_task(s.blocking, std::move(check),
                                                                 kExportTaskFailed);
                   }
                   auto dialogs = s.shell.dialogs;
                   // Without dialogs the answer is the same empty value as for a dialog closed
                   // without a choice, not an error.
                   if (!dialogs) co_return std::optional<std::string>{};
                   auto ask = [dialogs] { return dialogs->pick_folder(""); };
                   auto chosen = co_await app::run_blocking(s.blocking, std::move(ask));
                   if (!chosen) co_return chosen.error();
                   if (!*chosen) co_return std::optional<std::string>{};
                   co_return std::optional<std::string>(util::path_text(**chosen));
               });

    area.async("open_export_folder", [files](AppState& s) -> asio::awaitable<Result<void>> {
        // The job holds its own copy of `files`, which keeps a given manager alive while
        // file_manager_of's reference to it is in use.
        auto job = [&s, files]() -> Result<void> { return open_export_folder(s, file_manager_of(s, files)); };
        co_return co_await app::run_blocking_task(s.blocking, std::move(job), kExportTaskFailed);
    });

    area.async("reveal_export", keys("path"),
               [files](AppState& s, std::string path) -> asio::awaitable<Result<void>> {
                   auto job = [&s, files, path]() -> Result<void> {
                       return reveal_export(s, file_manager_of(s, files), path);
                   };
                   co_return co_await app::run_blocking_task(s.blocking, std::move(job), kExportTaskFailed);
               });

    area.async("export_database_backup", [cal](AppState& s) -> asio::awaitable<Result<std::string>> {
        auto db = s.db;
        auto job = [db, cal]() -> Result<std::string> { return export_database_backup_inner(*db, cal); };
        co_return co_await app::run_blocking_task(s.blocking, std::move(job), kExportTaskFailed);
    });

    area.async("save_scan_image", keys("scanId", "pngBase64", "variant", "automatic"),
               [cal, automatic_exports](AppState& s, std::string scan_id, std::string png_base64,
                                        std::optional<std::string> variant,
                                        std::optional<bool> automatic) -> asio::awaitable<Result<std::string>> {
                   auto bytes = util::decode_base64_strict(png_base64);
                   if (!bytes) co_return Error("The exported image could not be decoded");
                   // Base64 takes four characters for three bytes, so a 3 MB image arrives as 4 MB
                   // of text. It is freed before the wait for the job; clearing alone would keep
                   // the room.
                   png_base64.clear();
                   png_base64.shrink_to_fit();
                   auto db = s.db;
                   // Finished saves are remembered by scan id alone. A variant going through there
                   // could be answered with the path of the plain image, so it is saved directly,
                   // as are images the user asks for.
                   const bool once = automatic.value_or(false) && !variant;
                   auto job = [db, scan_id, png = std::move(*bytes), variant, cal, once,
                               automatic_exports]() -> Result<std::string> {
                       // Captures by reference, which holds because both branches call it before
                       // the job returns.
                       auto save = [&] { return save_scan_image_inner(*db, scan_id, png, variant, cal); };
                       if (once) return automatic_exports->once(scan_id, save);
                       return save();
                   };
                   co_return co_await app::run_blocking_task(s.blocking, std::move(job), kExportTaskFailed);
               });

    area.async("save_project_csv", keys("projectId", "csv"),
               [cal](AppState& s, std::string project_id, std::string csv) -> asio::awaitable<Result<std::string>> {
                   auto db = s.db;
                   // The text is moved into the job, so a large export is not held twice; its size
                   // is checked inside the job.
                   auto job = [db, project_id, csv = std::move(csv), cal]() -> Result<std::string> {
                       return save_project_csv_inner(*db, project_id, csv, cal);
                   };
                   co_return co_await app::run_blocking_task(s.blocking, std::move(job), kExportTaskFailed);
               });

    area.async("save_log_export", keys("text"),
               [cal](AppState& s, std::string text) -> asio::awaitable<Result<std::string>> {
                   // Checked here because save_log_export_task has no limit of its own; too large
                   // a text is turned away before a job starts.
                   if (text.size() > kExportSizeLimit) co_return Error("The export is too large to save");
                   auto db = s.db;
                   auto job = [db, text = std::move(text), cal]() -> Result<std::string> {
                       return save_log_export_task(*db, text, cal);
                   };
                   co_return co_await app::run_blocking_task(s.blocking, std::move(job), kExportTaskFailed);
               });

    return dispatcher.add_area(area);
}

}  // namespace korvessa::commands
