// report_get_assets and report_set_assets: the report's image files, and the
// agent's images for the slots collection left empty.
#include "mcp/tools/tools_reports_assets.hpp"

#include <exception>
#include <system_error>

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "db/reports.hpp"
#include "mcp/tools/reader_answers.hpp"
#include "models/report_record.hpp"
#include "models/report_score.hpp"
#include "platform/folders.hpp"
#include "reports/agent/agent_data.hpp"
#include "reports/audit/sections.hpp"
#include "reports/collect/assets.hpp"
#include "reports/collect/images.hpp"
#include "reports/score/client_checks.hpp"
#include "reports/score/scoring.hpp"
#include "util/file_write.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Value;

namespace {

// Lists the image files of a complete report and fills its empty image slots from files an agent
// names. Listing goes by what is found in the data folder and uses the stored sections only to
// name the competitor. Setting runs in stages: each requested file is read and converted before
// any slot is claimed, the slots are claimed and rescored through edit_sections, the files are
// written, and a second edit_sections gives back the slots whose write failed. The two handlers at
// the end check that a data folder and database exist, then turn the outcome into a result, a
// refusal or an internal error.
struct AssetStem {
    std::string_view stem;
    std::string_view slot;
    std::string_view description;
};
// The order here is the order of the listing. The stem is the file name without its extension
// while the slot is the name used in requests, so slot "desktop" is listed from
// "screenshot-desktop.png" or "screenshot-desktop.jpg".
constexpr std::array<AssetStem, 4> kStems = {{
    {"grid", "grid", "rank grid image for this business"},
    {"grid-competitor", "competitor", "rank grid image for the top competitor in the same scan"},
    {"screenshot-desktop", "desktop", "desktop screenshot of the business's website"},
    {"screenshot-mobile", "mobile", "mobile screenshot of the business's website"},
}};

// The separator goes in only once there is text before it: "desktop" and "grid" give "desktop,
// grid", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The lower-cased text after the final component's last '.', or "".
std::string extension_of(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A leading dot marks a hidden file, not an extension, so ".png" yields "". The name ".."
    // needs its own test because its last dot is at index 1. A trailing dot, as in "photo.", also
    // yields "" through the empty substr below.
    if (dot == std::string_view::npos || dot == 0 || name == "..") return "";
    std::string ext(name.substr(dot + 1));
    if (!util::is_valid_utf8(ext)) return "";
    // Only ASCII capitals change, so "PNG" becomes "png" while the bytes of multi-byte characters
    // stay as they are.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Compares only the leading signature, 8 bytes for PNG and 3 for JPEG. A damaged image can
// therefore pass here and is left to the normalizer; input shorter than the signature, including
// an empty file, returns false.
bool looks_like_png_or_jpeg(std::string_view bytes) {
    static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
    static constexpr std::string_view kJpeg("\xFF\xD8\xFF", 3);
    return bytes.starts_with(kPng) || bytes.starts_with(kJpeg);
}

// Runs the cheap checks first: extension, path, size, signature, and only then the full decode.
// Each error starts with the slot name, so the agent can tell which of several images was turned
// down.
Result<PreparedAgentImage> prepare_one(std::string_view slot, const std::string& given_path,
                                       const ImageNormalizer& normalize) {
    const std::string s(slot);
    const std::string ext = extension_of(given_path);
    // Named first: for a name without an extension the path check could only
    // say that it expected none.
    if (ext != "png" && ext != "jpg" && ext != "jpeg")
        return Error(s + ": the file must be a .png, .jpg or .jpeg image");
    auto resolved = platform::validate_export_path(given_path, ext);
    if (!resolved) return Error(s + ": " + resolved.error().message);
    const std::string shown = util::path_text(resolved->path());

    // The checked file itself: a FIFO never stalls the read, and a link put
    // in its place since the check is not followed.
    auto file = util::RegularFile::open(resolved->path());
    if (!file) return Error(s + ": cannot read " + shown + ": " + file.error().message);
    const auto too_big = [&](std::uint64_t size) {
        return Error(s + ": " + shown + " is " + std::to_string(size) + " bytes; the maximum is " +
                     std::to_string(kMaxAgentImageBytes));
    };
    // Tested before the read so that an oversized file is not loaded into memory. A file of
    // exactly 20971520 bytes (20 MiB) is accepted; one byte more is refused.
    if (file->size() > kMaxAgentImageBytes) return too_big(file->size());
    auto bytes = file->read(kMaxAgentImageBytes);
    if (!bytes) return Error(s + ": cannot read " + shown + ": " + bytes.error().message);
    // The size above was taken before the read, so the limit is applied again to the bytes
    // actually obtained.
    if (bytes->size() > kMaxAgentImageBytes) return too_big(bytes->size());

    // The content decides the format, not the name.
    if (!looks_like_png_or_jpeg(*bytes)) return Error(s + ": " + shown + " is not a PNG or JPEG image");
    // JPEG input goes through the normalizer too, so whatever came in leaves as its JPEG output.
    // store_agent_images relies on this when it passes "jpg" for each slot.
    auto jpeg = normalize(*bytes);
    if (!jpeg) return Error(s + ": " + shown + " " + jpeg.error().message);
    return PreparedAgentImage{s, std::move(*jpeg)};
}

// Sets each slot's field, resolves its blockers and records the provenance;
// the first refusal stops it with the sections half changed (the caller
// drops them).
Result<std::vector<std::string>> store_agent_images(reports::ReportSections& sections,
                                                    const std::vector<PreparedAgentImage>& images,
                                                    std::string_view method, std::string_view supplied_at) {
    // Kept parallel to images: files[i] is the name for images[i]. set_report_assets pairs the two
    // by index, so no entry may be skipped or reordered here.
    std::vector<std::string> files;
    for (const auto& image : images) {
        auto file = reports::place_agent_asset(sections, image.slot, "jpg", method, supplied_at);
        if (!file) return file.error();
        files.push_back(std::move(*file));
    }
    return files;
}

// A default-constructed Claim means success, which is why edit_sections can end with an empty
// brace return. "refused" carries the text returned by the change callback; "failed" covers the
// report's state and database or serialization errors.
struct Claim {
    enum class Kind { done, refused, failed } kind = Kind::done;
    std::string message;
};

// One locked read-check-change-write of the report's sections. `change`
// returns a refusal text or nothing. A missing or failed report is
// `missing_ok` (done) or the not-found failure.
template <class Change>
Claim edit_sections(db::Database& db, std::string_view report_id, bool missing_ok, Change change) {
    // Held until the function returns, so the load, the change and the store form one step.
    // Releasing it earlier would let two calls both see the same slot as empty and both claim it.
    auto conn = db.lock_connection();
    auto row = db::load_report_row(conn, report_id);
    if (!row) return {Claim::Kind::failed, row.error().message};
    // There are two levels here: the outer result reports a database error, handled above, and the
    // inner optional is empty when no such report exists.
    if (!*row || (*row)->status == models::ReportStatus::failed) {
        // Used by the rollback: if the report has gone or failed in the meantime, there is no
        // claim left that needs retracting.
        if (missing_ok) return {};
        return {Claim::Kind::failed,
                "Report " + std::string(report_id) + " not found or its collection failed"};
    }
    // missing_ok does not cover this case, so a rollback that finds the report in any other
    // unfinished state comes back as failed.
    if ((*row)->status != models::ReportStatus::complete)
        return {Claim::Kind::failed,
                "report still collecting — wait for collection to finish before editing its data"};
    auto sections = reports::parse_report_sections((*row)->sections_json.value_or(""));
    if (!sections)
        return {Claim::Kind::failed, "stored sections are unreadable: " + sections.error().message};
    // Returning before the store is what discards a half-applied change: only this local copy was
    // modified, and the stored row stays as it was.
    if (std::optional<std::string> refusal = change(*sections))
        return {Claim::Kind::refused, std::move(*refusal)};
    // Scored from the changed sections and stored in the same call as them, so score and data stay
    // in step. A rollback passes through here too and so rescores without the retracted images.
    const auto score = reports::score_report(*sections);
    auto text = reports::serialize_report_data(*sections);
    if (!text) return {Claim::Kind::failed, text.error().message};
    if (auto stored = db::store_report_sections(conn, report_id, *text, models::serialize_report_score(score),
                                                reports::kScoreVersion);
        !stored)
        return {Claim::Kind::failed, stored.error().message};
    return {};
}

ToolOutcome no_data_folder() {
    return mcp_internal_error("Failed to resolve app data directory: the data folder is not known");
}

}  // namespace

Result<Value> report_asset_list(db::Database& db, const fs::path& data_dir, std::string_view report_id) {
    auto report = db::get_report(db, report_id);
    if (!report) return report.error();
    if (!*report) return Error("Report " + std::string(report_id) + " not found");
    const auto& r = **report;
    if (r.status != models::ReportStatus::complete)
        return Error(
            "report still collecting — wait for collection to finish before reading its assets (status: " +
            std::string(models::report_status_str(r.status)) + ")");
    std::optional<std::string> top_competitor;
    // The name is only an addition to a description. Missing or unreadable sections, or an empty
    // competitor table, leave it out and do not fail the listing.
    if (r.sections_json)
        if (auto sections = reports::parse_report_sections(*r.sections_json);
            sections && !sections->map_visibility.competitor_table.empty())
            top_competitor = reader_name(sections->map_visibility.competitor_table.front().name);

    Value entries = Value::array();
    // Both extensions are tried for each stem, so a slot that has a PNG and a JPEG on disk
    // produces two entries.
    for (const auto& stem : kStems)
        for (std::string_view ext : {"png", "jpg"}) {
            const std::string name = std::string(stem.stem) + "." + std::string(ext);
            auto path = reports::report_asset_path(data_dir, r.id, name);
            if (!path) continue;
            std::string description(stem.description);
            if (stem.slot == "competitor" && top_competitor) description += ": " + *top_competitor;
            // With the error_code overload a file that cannot be measured, for example because it
            // was just removed, does not throw; it is listed with null bytes.
            std::error_code ec;
            const auto size = fs::file_size(*path, ec);
            entries.push_back(Value{{"name", name},
                                    {"path", util::path_text(*path)},
                                    {"description", description},
                                    {"bytes", ec ? Value(nullptr) : Value(size)}});
        }
    return entries;
}

ImageNormalizer report_image_normalizer() {
    return [](std::string_view bytes) { return reports::normalize_report_image(bytes); };
}

Result<std::vector<PreparedAgentImage>> validate_agent_images(const std::array<SlotRequest, 4>& requests,
                                                              const ImageNormalizer& normalize) {
    std::vector<PreparedAgentImage> prepared;
    for (const auto& request : requests) {
        // An absent path means the slot was not requested. An empty path still counts as a request
        // and is refused by the extension check in prepare_one.
        if (!request.path) continue;
        auto image = prepare_one(request.slot, *request.path, normalize);
        if (!image) return image.error();
        prepared.push_back(std::move(*image));
    }
    if (prepared.empty()) return Error(std::string(kNothingToSet));
    return prepared;
}

// Reduces the store result to success or failure; set_report_assets needs no more than that to
// decide which slots to retract.
AssetWriter report_asset_writer() {
    return [](const fs::path& data_dir, std::string_view report_id, std::string_view name,
              std::string_view bytes) {
        return reports::store_report_asset(data_dir, report_id, name, bytes).has_value();
    };
}

AssetsStored set_report_assets(db::Database& db, const fs::path& data_dir, std::string_view report_id,
                               const std::vector<PreparedAgentImage>& images, std::string_view method,
                               const AssetWriter& write) {
    using K = AssetsStored::Kind;
    if (auto bad = reports::check_method_note(method)) return {K::refused, std::move(*bad), nullptr};
    // Taken once, so all images set by the same call carry the same time.
    const std::string supplied_at = util::now_rfc3339(util::SystemClock::instance());

    std::vector<std::string> files;
    Claim claim =
        edit_sections(db, report_id, false, [&](reports::ReportSections& s) -> std::optional<std::string> {
            auto placed = store_agent_images(s, images, method, supplied_at);
            if (!placed) return placed.error().message;
            // Moved out only after every slot was accepted; the write loop below needs these names
            // once the lock is gone.
            files = std::move(*placed);
            return std::nullopt;
        });
    if (claim.kind == Claim::Kind::refused) return {K::refused, std::move(claim.message), nullptr};
    if (claim.kind == Claim::Kind::failed) return {K::failed, std::move(claim.message), nullptr};

    // Written outside the lock: the claimed slots already keep a second call out.
    std::vector<std::string> stored, failed;
    std::vector<std::string> failed_files;
    // A failed write does not end the loop, so each image gets its attempt and the two lists
    // together account for every requested slot.
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (write(data_dir, report_id, files[i], images[i].jpeg)) {
            stored.push_back(images[i].slot);
        } else {
            failed.push_back(images[i].slot);
            failed_files.push_back(files[i]);
        }
    }
    if (failed.empty()) {
        auto assets = report_asset_list(db, data_dir, report_id);
        if (!assets) return {K::failed, assets.error().message, nullptr};
        // "filled" names just the slots set by this call, while "assets" lists all image files
        // found for the report, including those collected earlier.
        Value filled = Value::array();
        for (const auto& slot : stored) filled.push_back(slot);
        return {K::stored, {}, Value{{"assets", std::move(*assets)}, {"filled", std::move(filled)}}};
    }

    const std::string stored_text = stored.empty() ? std::string("none") : joined(stored);
    const std::string failed_text = joined(failed);
    // Loads the sections afresh instead of reusing the earlier copy, so edits made by other calls
    // since the claim are kept. Only the failed slots are retracted; images that were written stay
    // in place.
    Claim rollback =
        edit_sections(db, report_id, true, [&](reports::ReportSections& s) -> std::optional<std::string> {
            for (const auto& slot : failed) reports::retract_agent_asset(s, slot);
            return std::nullopt;
        });
    // Returns before the file removal below, because the slots may still be claimed and the
    // message has to say so.
    if (rollback.kind != Claim::Kind::done)
        return {K::failed,
                "could not store the " + std::to_string(failed.size()) + " image(s) (" + failed_text +
                    ") and the rollback failed (" + rollback.message + "): the " + failed_text +
                    " slot(s) may remain CLAIMED — retry report_set_assets, or recreate the report; stored "
                    "successfully: " +
                    stored_text,
                nullptr};
    // Clears whatever a failed write left behind, since the listing goes by files and would
    // otherwise show an image for an empty slot. Removal errors are ignored.
    for (const auto& name : failed_files)
        if (auto path = reports::report_asset_path(data_dir, report_id, name)) {
            std::error_code ignored;
            fs::remove(*path, ignored);
        }
    // A partial success is also reported as refused. If desktop is written and grid is not, the
    // text counts 1 image, names grid as still empty and desktop as stored.
    return {K::refused,
            "could not store the " + std::to_string(failed.size()) +
                " image(s) — rolled back, those slots are still "
                "empty: " +
                failed_text + "; stored successfully: " + stored_text,
            nullptr};
}

asio::awaitable<ToolOutcome> run_report_get_assets(HandlerContext ctx, IdParam p) {
    auto& state = ctx.server->state();
    if (state.data_dir.empty()) co_return no_data_folder();
    if (!state.db) co_return no_database();
    auto list = report_asset_list(*state.db, state.data_dir, p.id);
    if (!list) co_return mcp_internal_error(list.error().message);
    co_return value_result(*list);
}

asio::awaitable<ToolOutcome> run_report_set_assets(HandlerContext ctx, ReportSetAssetsParam p) {
    auto& state = ctx.server->state();
    if (state.data_dir.empty()) co_return no_data_folder();
    if (!state.db) co_return no_database();
    if (auto refusal = reports::refuse_client_audit(*state.db, p.id))
        co_return tool_refusal(std::move(*refusal));

    // This order decides which problem is reported first when several images are bad. The slot
    // names are views of string literals, so they stay valid when the array is copied into the
    // task.
    const std::array<SlotRequest, 4> requests = {
        {{"desktop", p.desktop}, {"mobile", p.mobile}, {"grid", p.grid}, {"competitor", p.competitor}}};
    // Captures its own copies of the requests and the normalizer, so it does not depend on this
    // coroutine's locals when it runs on another thread.
    auto prepare = [requests, normalize = report_image_normalizer()] {
        return validate_agent_images(requests, normalize);
    };
    // A placeholder that either branch below overwrites; if preparation throws, the task_failure
    // check returns before it is read.
    Result<std::vector<PreparedAgentImage>> images = Error("not prepared");
    std::string task_failure;
    try {
        if (state.blocking)
            images = co_await app::run_blocking(state.blocking, std::move(prepare));
        else
            images = prepare();
    } catch (const std::exception& e) {
        task_failure = e.what();
    } catch (...) {
        task_failure = "unknown failure";
    }
    // An exception is an internal error, whereas an error result from validation describes the
    // agent's own input and goes back as a refusal it can act on.
    if (!task_failure.empty()) co_return mcp_internal_error("image preparation failed: " + task_failure);
    if (!images) co_return tool_refusal(images.error().message);

    auto outcome = set_report_assets(*state.db, state.data_dir, p.id, *images, p.method);
    switch (outcome.kind) {
        case AssetsStored::Kind::stored:
            co_return value_result(outcome.value);
        case AssetsStored::Kind::refused:
            co_return tool_refusal(std::move(outcome.message));
        case AssetsStored::Kind::failed:
            break;
    }
    co_return mcp_internal_error(std::move(outcome.message));
}

}  // namespace korvessa::mcp
