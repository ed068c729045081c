/*
 * Sets up the process-wide spdlog logger, which writes to stderr and, once a log folder is given,
 * to a daily file. Records pass through one outer sink that replaces secrets and then feeds the
 * real sinks. When the folder or file cannot be opened, logging falls back to the console and the
 * caller still gets the error. The log functions use the default logger, so a start function must
 * run before them for lines to be scrubbed.
 */
#include "app/logging.hpp"

#include "app/secrets.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace korvessa::app {

namespace {

// Hands each record on with its registered secrets replaced.
class ScrubbingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit ScrubbingSink(std::vector<spdlog::sink_ptr> inner) : inner_(std::move(inner)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string clean = scrub_secrets(std::string_view(msg.payload.data(), msg.payload.size()));
        // The payload is only a view, so the scrubbed string must stay alive until the inner sinks
        // have written it.
        spdlog::details::log_msg copy(msg);
        copy.payload = clean;
        // The logger checks only the outer sink's level, so the inner levels are checked here.
        for (auto& s : inner_)
            if (s->should_log(copy.level)) s->log(copy);
    }
    void flush_() override {
        for (auto& s : inner_) s->flush();
    }

private:
    std::vector<spdlog::sink_ptr> inner_;
};

void install(std::vector<spdlog::sink_ptr> sinks) {
    // Set on the inner sinks because they do the formatting; the outer one passes on the bare
    // message.
    for (auto& s : sinks) s->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
    auto root = std::make_shared<ScrubbingSink>(std::move(sinks));
    auto logger = std::make_shared<spdlog::logger>("korvessa", root);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
}

}  // namespace

void start_console_logging() { install({std::make_shared<spdlog::sinks::stderr_sink_mt>()}); }

Result<void> start_file_logging(const std::filesystem::path& logs_dir) {
    std::error_code ec;
    std::filesystem::create_directories(logs_dir.parent_path(), ec);
    // Creates the last folder as 0700 at once instead of with the default mode; one that already
    // exists goes on to make_private below.
    if (!ec && ::mkdir(logs_dir.c_str(), 0700) != 0 && errno != EEXIST)
        ec = std::error_code(errno, std::generic_category());
    if (ec) {
        start_console_logging();
        return Error("cannot create " + logs_dir.string() + ": " + ec.message());
    }
    // Log lines name projects, keywords and folders: this user's only.
    std::vector<std::string> narrowed;
    if (auto note = make_private(logs_dir, 0700)) narrowed.push_back(*note);
    for (std::filesystem::directory_iterator it(logs_dir, ec), end; !ec && it != end; it.increment(ec))
        if (auto note = make_private(it->path(), 0600)) narrowed.push_back(*note);
    try {
        spdlog::file_event_handlers events;
        // Runs for each file the sink opens, so those started by the daily rotation get 0600 too.
        events.after_open = [](const spdlog::filename_t&, std::FILE* file) { ::fchmod(::fileno(file), 0600); };
        // Rotates at 00:00, appends to an existing file and sets no limit on the number of files.
        auto file = std::make_shared<spdlog::sinks::daily_file_sink_mt>((logs_dir / "korvessa.log").string(), 0, 0,
                                                                         false, 0, events);
        install({std::make_shared<spdlog::sinks::stderr_sink_mt>(), file});
    } catch (const spdlog::spdlog_ex& e) {
        start_console_logging();
        return Error(std::string("cannot open the log file: ") + e.what());
    }
    // Logged only now, since before the install these notes would miss the new file.
    for (const auto& note : narrowed) log_warn("[Log] " + note);
    return {};
}

std::optional<std::string> make_private(const std::filesystem::path& path, unsigned mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return std::nullopt;  // links are never followed
    const unsigned now = st.st_mode & 07777;
    // Only bits beyond the wanted mode count: 0644 against 0600 leaves 0044 and is narrowed, while
    // 0400 leaves nothing and stays.
    if ((now & ~mode) == 0) return std::nullopt;
    if (::chmod(path.c_str(), mode) != 0)
        return fmt::format("{} is open to other users (mode {:04o}) and could not be narrowed: {}", path.string(), now,
                           std::strerror(errno));
    return fmt::format("{} was open to other users (mode {:04o}); narrowed it to {:04o}", path.string(), now, mode);
}

std::size_t prune_log_files(const std::filesystem::path& logs_dir, std::filesystem::file_time_type now,
                            std::chrono::seconds max_age) {
    std::size_t removed = 0;
    std::error_code ec;
    // With a max_age of seven days, a file written eight days ago goes and one written exactly
    // seven days ago stays.
    const auto cutoff = now - max_age;
    for (std::filesystem::directory_iterator it(logs_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        // is_regular_file follows links, so the second test is what spares a link to a file.
        if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
        auto written = it->last_write_time(e);
        if (e || written >= cutoff) continue;
        if (std::filesystem::remove(it->path(), e) && !e) ++removed;
    }
    return removed;
}

// The line is an argument, not the format string, so braces in it are printed as they are.
void log_info(std::string_view line) { spdlog::info("{}", line); }
void log_warn(std::string_view line) { spdlog::warn("{}", line); }
void log_error(std::string_view line) { spdlog::error("{}", line); }

}  // namespace korvessa::app
