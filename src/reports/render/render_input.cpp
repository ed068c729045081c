/*
 * Gathers one report's data from its record, database rows and asset files into a single value.
 * Sections and score are parsed first, and a failure there, or later in settings or extras, ends
 * the load with an error. The scan, project and images are optional. Later steps build on earlier
 * ones: ranks and names are put right in the sections before findings are drawn from them, and
 * contact fields need both settings and extras.
 */
#include "reports/render/render_input.hpp"

#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "reports/collect/assets.hpp"
#include "reports/collect/images.hpp"
#include "reports/render/render_escape.hpp"
#include "reports/score/map_visibility.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace {

// Both limits count the bytes of the whole data URL text, not of the decoded image. The lower one
// equals the length of the prefix "data:image/".
constexpr std::size_t kLogoMinBytes = 11;
constexpr std::size_t kLogoMaxBytes = 1'398'165;

std::optional<std::string> read_asset(const std::filesystem::path& data_dir, std::string_view report_id,
                                      const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    auto bytes = read_report_asset(data_dir, report_id, *name);
    if (!bytes) return std::nullopt;
    // Moved out because image files can be large. An unset name and a failed read look the same to
    // the caller: no image.
    return std::move(*bytes);
}

std::optional<std::string> export_image(const std::filesystem::path& data_dir, std::string_view report_id,
                                        const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    return read_report_image_for_export(data_dir, report_id, *name);
}

// A brand field that is set wins over the setting of the same field.
std::optional<std::string> contact_field(const std::optional<BrandOverrides>& brand,
                                         std::optional<std::string> BrandOverrides::*field,
                                         const std::optional<std::string>& setting) {
    // Only presence is tested, so a brand field set to an empty text still hides the setting. The
    // member pointer lets all three contact fields share this rule.
    if (brand && (*brand).*field) return (*brand).*field;
    return setting;
}

}  // namespace

std::optional<std::string> locality_from_address(const std::optional<std::string>& address) {
    if (!address) return std::nullopt;
    const std::string trimmed = util::trim_unicode(*address);
    if (trimmed.empty()) return std::nullopt;
    const auto first = trimmed.find(',');
    if (first == std::string::npos) return trimmed;
    const auto second = trimmed.find(',', first + 1);
    // "12 Main St, Springfield, IL" has commas at 10 and 23, so 12 characters from position 11
    // give " Springfield" with its leading space. With a single comma everything after it is
    // taken, which is an empty but present text when the comma comes last.
    return trimmed.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::optional<std::string> report_logo(std::string_view map_logo_mode,
                                       const std::optional<std::string>& logo) {
    // A stored logo is ignored in every other mode. An unsuitable one counts as no logo and does
    // not fail the report.
    if (map_logo_mode != "custom" || !logo) return std::nullopt;
    if (logo->size() < kLogoMinBytes || logo->size() > kLogoMaxBytes || !logo->starts_with("data:image/"))
        return std::nullopt;
    return logo;
}

std::optional<std::string> read_report_image_for_export(const std::filesystem::path& data_dir,
                                                        std::string_view report_id,
                                                        std::string_view file_name) {
    auto bytes = read_report_asset(data_dir, report_id, file_name);
    if (!bytes) return std::nullopt;
    return shrink_png_for_export(*bytes, kExportImageWidth);
}

Result<ReportRenderInput> load_report_render_input(db::Database& db, const std::filesystem::path& data_dir,
                                                   const models::ReportRecord& report) {
    ReportRenderInput in;
    // An absent column is parsed as JSON null, so it takes the same path as a stored null.
    auto sections = parse_report_sections(report.sections_json ? *report.sections_json : "null");
    if (!sections) return Error("stored report sections are unreadable: " + sections.error().message);
    in.sections = std::move(*sections);
    auto score = models::parse_report_score(report.score_json ? *report.score_json : "null");
    if (!score) return Error("stored report score is unreadable: " + score.error().message);
    in.score = std::move(*score);

    // A scan or project that is gone (or cannot be read) only leaves its fields empty.
    std::optional<std::string> completed_at;
    // The first test asks whether the query worked, the second whether it found a row.
    if (auto scan = db::get_scan_row(db, report.scan_id); scan && *scan) {
        in.grid_spacing_meters = (*scan)->grid_spacing_meters;
        in.keyword = (*scan)->keyword;
        completed_at = (*scan)->completed_at;
        // Stored before the ranks at each point were kept: the scan still decides.
        if (lacks_point_ranks(in.sections.map_visibility))
            if (auto results = db::list_scan_result_rows(db, report.scan_id))
                restore_point_ranks(in.sections.map_visibility, report.place_id, report.scan_id, *results);
    }
    std::optional<std::string> address;
    if (auto project = db::get_project_row(db, report.project_id); project && *project) {
        in.project_name = (*project)->name;
        in.project_business_name = (*project)->business_name;
        address = (*project)->address;
    }
    // Names from the scan keep the result page's character references; the
    // documents show them as the reader reads them.
    in.business_name = reader_text(report.business_name);
    // Changes only this loaded copy. It must run once per name: a second pass would turn
    // "&amp;lt;", already decoded to "&lt;", into "<". The top competitor's name below is taken
    // from the decoded row.
    for (auto& row : in.sections.map_visibility.competitor_table) row.name = reader_text(row.name);
    in.place_id = report.place_id;
    in.kind = report.kind;
    // The scan's completion time dates the report where known, since the map data comes from that
    // scan; otherwise the record's creation time does.
    in.report_date = completed_at ? *completed_at : report.created_at;
    if (!in.sections.map_visibility.competitor_table.empty())
        in.top_competitor_name = in.sections.map_visibility.competitor_table.front().name;
    in.locality = locality_from_address(address);

    auto settings = db::load_settings(db);
    if (!settings) return settings.error();

    const auto& map = in.sections.map_visibility;
    // Grid images go through the export scaling, while the screenshots below keep their stored
    // bytes.
    in.grid_image = export_image(data_dir, report.id, map.grid_asset);
    in.competitor_grid_image = export_image(data_dir, report.id, map.competitor_grid_asset);
    in.desktop_screenshot = read_asset(data_dir, report.id, in.sections.website_speed.desktop_screenshot);
    in.mobile_screenshot = read_asset(data_dir, report.id, in.sections.website_speed.mobile_screenshot);

    auto extras = load_report_extras(db, report.id);
    if (!extras) return extras.error();
    // A report without stored extras keeps the default ones and is not an error.
    if (*extras) in.extras = std::move(**extras);

    // Has to follow the rank restoration and name decoding above, or the findings would be drawn
    // from the sections as stored.
    in.findings = collect_findings(in.sections);
    in.logo_data_url = report_logo(settings->map_logo_mode, settings->white_label_logo);
    // Reads the brand from the extras, so it must come after they are moved in; before that, the
    // settings would win for every report.
    in.contact_name =
        contact_field(in.extras.brand, &BrandOverrides::contact_name, settings->report_contact_name);
    in.contact_phone =
        contact_field(in.extras.brand, &BrandOverrides::contact_phone, settings->report_contact_phone);
    in.contact_url =
        contact_field(in.extras.brand, &BrandOverrides::contact_url, settings->report_contact_url);
    return in;
}

}  // namespace korvessa::reports
