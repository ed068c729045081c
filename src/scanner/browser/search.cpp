/*
 * Carries one Maps search from start to finish for a single grid point and packs whatever came of
 * it into a PointSearchOutcome. Control runs straight down search_at_point: pause, prepared page,
 * geolocation, search address, feed waits, HTML, optional dump, optional parse. One StopCondition,
 * built from the caller's cancel check and the point deadline, is handed to the waiting steps and
 * checked after them, so that a stop is told apart from an ordinary failure. The functions before
 * it supply the address, the length of the pause, the log texts and the dump file.
 */
#include "scanner/browser/search.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <random>
#include <system_error>

#include "scanner/browser/diag.hpp"
#include "scanner/browser/page_prep.hpp"
#include "scanner/browser/profiles.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace korvessa::scanner::browser {

namespace fs = std::filesystem;

namespace {

// window.gc exists only in a browser started with its collector exposed to scripts; elsewhere the
// test turns this into a no-op instead of a script error.
constexpr std::string_view kMemoryReleaseScript = "if (window.gc) { window.gc(); }";

std::string rank_text(const std::optional<std::int32_t>& rank) {
    return rank ? fmt::format("Some({})", *rank) : "None";
}

// A float as a debug text shows it: shortest form, with ".0" when whole.
std::string float_debug(double v) {
    // 4.0 comes back as "4" and becomes "4.0", while 4.5 is left alone. Infinities and NaN have no
    // point either, so the finite test keeps the suffix off them.
    std::string s = coordinate_text(v);
    if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Floating-point values go through float_debug, so a rating of 4 prints as Some(4.0) while a count
// of 12 prints as Some(12).
template <class T>
std::string optional_debug(const std::optional<T>& v) {
    if (!v) return "None";
    if constexpr (std::is_floating_point_v<T>) {
        return "Some(" + float_debug(*v) + ")";
    } else {
        return fmt::format("Some({})", *v);
    }
}

// The executor's own folder wins. Otherwise the per-user folder is opened, which also creates it
// when missing; empty means that this failed.
std::optional<fs::path> resolve_dump_dir(const SearchExecutor& executor) {
    if (executor.dump_dir()) return executor.dump_dir();
    auto store = ProfileStore::open_default();
    if (!store) return std::nullopt;
    return store->root();
}

// A failed dump is printed and then dropped, so it cannot change the outcome of the search.
void maybe_dump(const SearchExecutor& executor, const PointQuery& q, const std::string& html) {
    const char* flag = std::getenv(kDumpHtmlEnv);
    if (flag == nullptr || !util::is_valid_utf8(flag)) return;
    auto dir = resolve_dump_dir(executor);
    if (!dir) {
        // No folder could be opened, so the line names the path the dump would have had under the
        // default root.
        diag_line(fmt::format("[dump] failed to write {}: no private folder for dumps",
                              dump_file_path(default_profile_root(), q.latitude, q.longitude).string()));
        return;
    }
    const fs::path path = dump_file_path(*dir, q.latitude, q.longitude);
    if (auto written = write_private_file(path, html); written) {
        diag_line(fmt::format("[dump] wrote {}", path.string()));
    } else {
        diag_line(fmt::format("[dump] failed to write {}: {}", path.string(), written.error().message));
    }
}

}  // namespace

SearchExecutor::SearchExecutor(BrowserManager browser, SearchSettings settings, Endpoints endpoints,
                               SearchTimings timings, std::optional<fs::path> dump_dir)
    : browser_(std::move(browser)),
      settings_(settings),
      endpoints_(std::move(endpoints)),
      timings_(timings),
      dump_dir_(std::move(dump_dir)) {}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: "é" gives "%C3%A9".
// A "/" becomes "%2F", which keeps the keyword a single path segment.
std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    // Unsigned, so that bytes from 0x80 up format as two hex digits and not as a negative number.
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string coordinate_text(double degrees) {
    // Fixed notation of a double can run to well over 300 characters, as for values near 1e-308,
    // so the buffer is sized for the full range and not just for coordinates.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, degrees, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", degrees);
    return std::string(buf, end);
}

std::string search_address(const Endpoints& endpoints, std::string_view keyword, double latitude,
                           double longitude) {
    // Keyword "coffee shop" at 52.5, 13.4 gives "<base>/maps/search/coffee%20shop/@52.5,13.4,14z".
    return fmt::format("{}/maps/search/{}/@{},{},14z", endpoints.maps_base_url, percent_encode(keyword),
                       coordinate_text(latitude), coordinate_text(longitude));
}

std::uint64_t draw_delay_ms(std::uint64_t min_delay_ms, std::uint64_t max_delay_ms) {
    // A maximum below the minimum is raised to it: 500 and 200 give exactly 500. The distribution
    // below needs its bounds in order.
    const std::uint64_t upper = std::max(min_delay_ms, max_delay_ms);
    if (upper == min_delay_ms) return min_delay_ms;
    // Searches run on several threads and the generator is not synchronized, so each thread seeds
    // and keeps its own.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::uint64_t>(min_delay_ms, upper)(generator);
}

fs::path dump_file_path(const fs::path& dir, double latitude, double longitude) {
    // Five decimals are kept, so 52.52, 13.405 gives "korvessa_scan_52.52000_13.40500.html".
    // Points that round to the same name replace each other's dump.
    return dir / fmt::format("korvessa_scan_{:.5f}_{:.5f}.html", latitude, longitude);
}

Result<void> write_private_file(const fs::path& path, std::string_view content) {
    // A missing old file is the normal first-time case. Other unlink errors end here, since the
    // exclusive create below would refuse an existing entry.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return Error(std::error_code(errno, std::system_category()).message());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error(std::error_code(errno, std::system_category()).message());
    std::size_t done = 0;
    while (done < content.size()) {
        // write may take only part of the buffer, so the loop advances by what was accepted and
        // retries when a signal interrupts it.
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            int e = errno;
            ::close(fd);
            return Error(std::error_code(e, std::system_category()).message());
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return Error(std::error_code(errno, std::system_category()).message());
    return {};
}

std::string deadline_text(Millis deadline) {
    // Dividing by 1000.0 keeps fractions: 180000 ms reads "180s" and 1500 ms reads "1.5s".
    return fmt::format("Point search timed out after {}s", coordinate_text(deadline.count() / 1000.0));
}

PointSearchOutcome search_at_point(SearchExecutor& executor, const PointQuery& q, const PageParser& parser,
                                   const CancelCheck& cancelled) {
    const Timekeeper& clock = Timekeeper::real();
    // The deadline is fixed before the pause, so time spent sleeping comes out of the same budget
    // as the page work.
    const StopCondition stop(cancelled, clock.now() + executor.timings().point_deadline, clock);

    PointSearchOutcome out;
    models::ScanResult& r = out.result;
    r.id = util::new_uuid_v4();
    r.scan_id = q.scan_id;
    r.latitude = q.latitude;
    r.longitude = q.longitude;
    r.is_center = q.is_center;
    r.scanned_at = q.scanned_at ? *q.scanned_at : util::now_rfc3339(util::SystemClock::instance());

    const std::string lat = coordinate_text(q.latitude);
    const std::string lng = coordinate_text(q.longitude);

    // Clears the rank and businesses along with setting the error, so a failed point never carries
    // partial results. out.html is not touched.
    auto fail = [&](std::string text) -> PointSearchOutcome& {
        r.rank.reset();
        r.found = false;
        r.top_results.clear();
        r.error = std::move(text);
        return out;
    };
    // The caller gave up: end where we stand, sending nothing more.
    auto abandon = [&]() -> PointSearchOutcome& {
        // Nothing is sent to the page here, not even a close, because the stop has already been
        // reached.
        out.abandoned = true;
        return fail(stop.reason() == StopReason::cancelled
                        ? std::string(kCancelledText)
                        : deadline_text(executor.timings().point_deadline));
    };

    const auto& settings = executor.settings();
    if (!q.scanned_at) {
        diag_line(fmt::format("Scanning at ({}, {}) for '{}'", lat, lng, q.keyword));
        const std::uint64_t delay = draw_delay_ms(settings.min_delay_ms, settings.max_delay_ms);
        // The cap is one day (86,400,000 ms). It is applied while the value is still unsigned, so
        // a huge setting cannot turn negative in the cast.
        if (!clock.sleep_for(Millis(static_cast<Millis::rep>(std::min<std::uint64_t>(delay, 86'400'000))), stop))
            return abandon();
    }

    const auto& connection = executor.browser().connection();
    if (!connection) return fail("Failed to create page: no browser connection");
    auto prepared = prepare_page(connection, stop);
    // The stop is tested before the step's own error, here and after the later steps. A step cut
    // short by a stop may also return an error, and that must be reported as abandoned, not as a
    // page failure.
    if (stop.reached()) return abandon();
    if (!prepared) {
        diag_line("Failed to create page: " + prepared.error().message);
        return fail("Failed to create page: " + prepared.error().message);
    }
    // Refers to the object held by prepared, which therefore has to stay in scope until the last
    // use of page.
    Page& page = **prepared;
    // For failures other than a stop: the browser goes on serving other searches, so this search's
    // page is closed before returning.
    auto close_and_fail = [&](std::string text) -> PointSearchOutcome& {
        (void)page.close(stop);
        return fail(std::move(text));
    };

    using nlohmann::json;
    // The permission comes first, and the override is sent only if it was granted. The variable
    // then holds the first failure, so one check covers both commands.
    auto granted =
        page.send("Browser.setPermission",
                  json{{"permission", json{{"name", "geolocation"}}}, {"setting", "granted"}}, stop);
    if (granted) {
        granted =
            page.send("Emulation.setGeolocationOverride",
                      json{{"latitude", q.latitude}, {"longitude", q.longitude}, {"accuracy", 100}}, stop);
    }
    if (stop.reached()) return abandon();
    if (!granted) {
        diag_line("Failed to set geolocation: " + granted.error().message);
        return close_and_fail("Failed to set geolocation: " + granted.error().message);
    }

    const std::string address = search_address(executor.endpoints(), q.keyword, q.latitude, q.longitude);
    diag_line(fmt::format("[Scan] Navigating to: {} (center={})", address, q.is_center));
    auto navigated = page.navigate(address, stop);
    if (stop.reached()) return abandon();
    if (!navigated) {
        diag_line("Failed to navigate: " + navigated.error().message);
        return close_and_fail("Failed to navigate: " + navigated.error().message);
    }

    const auto& feed = executor.timings().feed;
    // A value here is the text of a failure and ends the point; empty means the search goes on.
    auto consent = wait_for_results_feed(page, executor.endpoints().consent_host(), feed, stop);
    if (stop.reached()) return abandon();
    if (consent) return close_and_fail(std::move(*consent));

    // Returns nothing to check, so only a reached stop ends the search at this step.
    settle_and_scroll_feed(page, feed, stop);
    if (stop.reached()) return abandon();

    auto html = page.content(stop);
    if (stop.reached()) return abandon();
    if (!html) {
        diag_line("Failed to get content: " + html.error().message);
        return close_and_fail("Failed to get content: " + html.error().message);
    }
    diag_line(fmt::format("Got page content: {} bytes", html->size()));
    // Dumped before parsing, so a page that the parser fails on is still written out.
    maybe_dump(executor, q, *html);

    if (parser) {
        // A parser exception becomes this point's error and does not leave the worker thread. The
        // HTML is still handed back below.
        try {
            ParsedPoint parsed = parser(*html, q.business_name, settings.ignore_sponsored);
            if (parsed.error) {
                fail(std::move(*parsed.error));
            } else {
                r.rank = parsed.rank;
                r.found = parsed.found;
                r.top_results = std::move(parsed.top_results);
            }
        } catch (const std::exception& e) {
            diag_line(fmt::format("[Scan] parse join error at ({}, {}): {}", lat, lng, e.what()));
            fail(fmt::format("Parse task failed: {}", e.what()));
        } catch (...) {
            diag_line(fmt::format("[Scan] parse join error at ({}, {}): unknown panic", lat, lng));
            fail("Parse task failed: unknown panic");
        }
        // Printed after a failed parse as well; fail has reset the result by then, so it shows
        // rank=None, found=false and a count of 0.
        diag_line(fmt::format(
            "[Scan] Parse result at ({}, {}): rank={}, found={}, top_results_count={}, is_center={}{}", lat,
            lng, rank_text(r.rank), r.found, r.top_results.size(), q.is_center,
            q.is_center ? fmt::format(" business='{}'", q.business_name) : std::string()));
        if (q.is_center) {
            for (std::size_t i = 0; i < r.top_results.size() && i < 5; ++i) {
                const auto& t = r.top_results[i];
                diag_line(fmt::format("[Scan]   Center top_results[{}] = '{}' (rating={}, reviews={})", i,
                                      t.name, optional_debug(t.rating), optional_debug(t.review_count)));
            }
        }
    }
    // Moved only now, because the dump and the parser read the same string.
    out.html = std::move(*html);

    // A stop reached by now keeps the finished result; the two commands
    // below then return at once without being sent.
    (void)page.evaluate(kMemoryReleaseScript, stop);
    (void)page.close(stop);
    return out;
}

void shutdown_search_executor(SearchExecutor&& executor, std::string_view label) {
    // Taking ownership locally means that what is left of the executor is destroyed on return.
    // Only the browser is moved out on the next line, so the timings stay readable.
    SearchExecutor owned = std::move(executor);
    shutdown_browser(std::move(owned.browser()), label, owned.timings().shutdown);
}

}  // namespace korvessa::scanner::browser
