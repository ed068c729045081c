#pragma once
// The system's file dialogs. Desktop mode shows real dialogs; without a
// display (browser mode, tests) every dialog answers "cancelled".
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
    // The chosen file, or nothing when the user cancelled.
    virtual std::optional<std::filesystem::path> open_file(std::string_view title,
                                                           const std::vector<FileFilter>& filters) = 0;
    // The chosen folder, or nothing when the user cancelled.
    virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;
};

// No display: nothing to show, so every dialog is cancelled.
class HeadlessDialogs final : public FileDialogs {
public:
    std::optional<std::filesystem::path> open_file(std::string_view, const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> pick_folder(std::string_view) override { return std::nullopt; }
};

}  // namespace korvessa::platform
