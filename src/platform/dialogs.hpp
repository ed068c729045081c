#pragma once
// The system's file dialogs. Desktop mode shows real dialogs; where none can
// be shown (browser mode) every dialog answers an error that says so, never
// "cancelled", which would read as the user's choice.
#include "util/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::platform {

struct FileFilter {
    std::string name;                     // "Logo images"
    std::vector<std::string> extensions;  // without dots: "png", "jpg"
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen file, nothing when the user cancelled, or an error when no
    // dialog could be shown.
    virtual Result<std::optional<std::filesystem::path>> open_file(std::string_view title,
                                                                   const std::vector<FileFilter>& filters) = 0;
    // The chosen folder, nothing when the user cancelled, or an error when no
    // dialog could be shown.
    virtual Result<std::optional<std::filesystem::path>> pick_folder(std::string_view title) = 0;
};

inline constexpr std::string_view kNoDialogHere =
    "No file dialog can be shown here: Korvessa is running in browser mode without a desktop window";

// Browser mode: the program has no window to show a dialog on.
class HeadlessDialogs final : public FileDialogs {
public:
    Result<std::optional<std::filesystem::path>> open_file(std::string_view, const std::vector<FileFilter>&) override {
        return Error(std::string(kNoDialogHere));
    }
    Result<std::optional<std::filesystem::path>> pick_folder(std::string_view) override {
        return Error(std::string(kNoDialogHere));
    }
};

}  // namespace korvessa::platform
