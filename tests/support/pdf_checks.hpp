#pragma once
// The report tests' look at a printed PDF, through poppler-utils.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

// One page as RGB pixels (pdftoppm's PPM output, read back); empty when
// the page cannot be drawn.
struct PageImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    [[nodiscard]] std::array<int, 3> at(int x, int y) const {
        const auto i =
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

inline PageImage read_page_image(const std::filesystem::path& pdf, int page, int dpi,
                                 const std::filesystem::path& scratch) {
    std::filesystem::create_directories(scratch);
    const std::string n = std::to_string(page);
    const auto base = scratch / ("page-" + n);
    command_output("pdftoppm -r " + std::to_string(dpi) + " -f " + n + " -l " + n + " -singlefile '" +
                   pdf.string() + "' '" + base.string() + "'");
    std::ifstream in(base.string() + ".ppm", std::ios::binary);
    PageImage image;
    std::string magic;
    int max = 0;
    if (!(in >> magic >> image.width >> image.height >> max) || magic != "P6" || max != 255) return {};
    in.get();
    image.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (image.rgb.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3)
        return {};
    return image;
}

// The largest per-channel distance between two colours.
inline int colour_distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

}  // namespace korvessa::testing
