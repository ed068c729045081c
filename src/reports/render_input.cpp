/*
 * Answers without reading its arguments: loading a render input returns an Error, and the image,
 * locality and logo lookups return nullopt, so the result is the same for every input.
 */
#include "reports/render_input.hpp"

namespace korvessa::reports {

Result<ReportRenderInput> load_report_render_input(db::Database&, const std::filesystem::path&,
                                                   const models::ReportRecord&) {
    return Error("not built yet");
}

std::optional<std::string> read_report_image_for_export(const std::filesystem::path&, std::string_view,
                                                        std::string_view) {
    return std::nullopt;
}

std::optional<std::string> locality_from_address(const std::optional<std::string>&) { return std::nullopt; }

std::optional<std::string> report_logo(std::string_view, const std::optional<std::string>&) { return std::nullopt; }

}  // namespace korvessa::reports
