/*
 * Converts the window geometry to a small JSON object and back. An unusable size discards the
 * whole record on load, while a bad position or maximised flag costs only that part.
 */
#include "platform/window_state.hpp"

#include "json/node.hpp"
#include "json/writer.hpp"
#include "util/file_write.hpp"

#include <fstream>
#include <sstream>

namespace korvessa::platform {

namespace {

constexpr int kMaxSide = 100'000;

// Gives nothing for a missing key, a non-integer such as 800.0, or a value out of range: 100000
// passes, 100001 does not. Negative values pass, so the caller checks sizes itself.
std::optional<int> read_int(const json::Value& v, const char* key) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer()) return std::nullopt;
    auto n = it->get<long long>();
    if (n < -kMaxSide || n > kMaxSide) return std::nullopt;
    return static_cast<int>(n);
}

}  // namespace

std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto v = json::parse_value(text.str());
    if (!v || !v->is_object()) return std::nullopt;
    WindowGeometry g;
    auto w = read_int(*v, "width");
    auto h = read_int(*v, "height");
    if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
    g.width = *w;
    g.height = *h;
    g.x = read_int(*v, "x");
    g.y = read_int(*v, "y");
    // Half a position cannot place a window: x = 40 without a usable y drops both.
    if (!g.x || !g.y) g.x = g.y = std::nullopt;
    auto m = v->find("maximized");
    g.maximized = m != v->end() && m->is_boolean() && m->get<bool>();
    return g;
}

Result<void> save_window_geometry(const std::filesystem::path& file, const WindowGeometry& g) {
    json::Value v = json::Value::object();
    v["width"] = g.width;
    v["height"] = g.height;
    if (g.x && g.y) {
        v["x"] = *g.x;
        v["y"] = *g.y;
    }
    v["maximized"] = g.maximized;
    return util::write_file_replacing(file, json::dump(v));
}

}  // namespace korvessa::platform
