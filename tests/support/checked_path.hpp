#pragma once
// A test's destination file as the export writers take it: passed through the
// export-path check with the file's own folder as the one allowed root.
#include <filesystem>
#include <stdexcept>

#include "util/export_paths.hpp"

namespace korvessa::testing {

inline util::CheckedPath checked_test_destination(const std::filesystem::path& file) {
    util::ExportRoots roots;
    roots.roots.push_back({file.parent_path(), false});
    const std::string extension = file.extension().string();
    auto checked = util::validate_export_path(file.string(), extension.empty() ? "" : extension.substr(1), roots);
    if (!checked) throw std::runtime_error(checked.error().message);
    return *checked;
}

}  // namespace korvessa::testing
