#pragma once
// The report tests' look at a printed PDF, through poppler-utils.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace korvessa::testing {

// Standard output of a shell command; empty when it cannot start.
inline std::string command_output(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe.get()) != nullptr) out += buf;
    return out;
}

// The page count pdfinfo reads; -1 when it reads none.
inline int pdf_page_count(const std::filesystem::path& pdf) {
    const auto info = command_output("pdfinfo '" + pdf.string() + "'");
    const auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Page `page` at `dpi` as `dir`/`name`.png, kept as a build artifact; the path.
inline std::filesystem::path keep_page_png(const std::filesystem::path& pdf, const std::filesystem::path& dir,
                                           const std::string& name, int page, int dpi) {
    std::filesystem::create_directories(dir);
    const std::string n = std::to_string(page);
    command_output("pdftoppm -png -r " + std::to_string(dpi) + " -f " + n + " -l " + n + " -singlefile '" +
                   pdf.string() + "' '" + (dir / name).string() + "'");
    return dir / (name + ".png");
}

// Page 1 at 60 dpi.
inline std::filesystem::path keep_first_page_png(const std::filesystem::path& pdf,
                                                 const std::filesystem::path& dir, const std::string& name) {
    return keep_page_png(pdf, dir, name, 1, 60);
}

}  // namespace korvessa::testing
