#pragma once
// Names of the files the program saves into the export folder: user texts
// (project names, keywords, labels) made safe as one path component, and the
// local-time parts of file names.
#include "util/local_time.hpp"
#include "util/time.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::util {

inline constexpr std::size_t kExportNameMaxChars = 80;

// One user text as one file or folder name: the nine characters
// " * / : < > ? \ | become "-", each run of white space and control
// characters one space, leading and trailing dots and spaces go, at most 80
// characters, "Untitled" when nothing is left, and "_" appended when the
// part before the first dot is a reserved device name (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9) so that the files travel to other systems intact.
std::string export_file_name(std::string_view text);

// `t` in the calendar's zone, formatted with strftime-like `pattern`
// ("%Y-%m-%d", "%H%M", "%Y%m%d_%H%M%S"); whole seconds.
std::string format_local_time(SysTime t, std::string_view pattern, const LocalCalendar& cal = {});

// What the image name needs of a scan.
struct ImageScan {
    std::string id;
    std::string keyword;
    bool completed = false;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
};

// folder / project name / keyword / "{date}[ {HHMM}][ - {label}].png": the
// scan's local date (completed, else started, else now), with its local time
// when another completed scan of the same keyword falls on that local day.
std::filesystem::path scan_image_file_name(const std::filesystem::path& folder, std::string_view project_name,
                                           const ImageScan& scan, const std::vector<ImageScan>& project_scans,
                                           const std::optional<std::string>& label, const LocalCalendar& cal = {});

}  // namespace korvessa::util
