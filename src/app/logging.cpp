#include "app/logging.hpp"

#include "app/secrets.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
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
        spdlog::details::log_msg copy(msg);
        copy.payload = clean;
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
    std::filesystem::create_directories(logs_dir, ec);
    if (ec) {
        start_console_logging();
        return Error("cannot create " + logs_dir.string() + ": " + ec.message());
    }
    try {
        auto file = std::make_shared<spdlog::sinks::daily_file_sink_mt>((logs_dir / "korvessa.log").string(), 0, 0);
        install({std::make_shared<spdlog::sinks::stderr_sink_mt>(), file});
    } catch (const spdlog::spdlog_ex& e) {
        start_console_logging();
        return Error(std::string("cannot open the log file: ") + e.what());
    }
    return {};
}

std::size_t prune_log_files(const std::filesystem::path& logs_dir, std::filesystem::file_time_type now,
                            std::chrono::seconds max_age) {
    std::size_t removed = 0;
    std::error_code ec;
    const auto cutoff = now - max_age;
    for (std::filesystem::directory_iterator it(logs_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
        auto written = it->last_write_time(e);
        if (e || written >= cutoff) continue;
        if (std::filesystem::remove(it->path(), e) && !e) ++removed;
    }
    return removed;
}

void log_info(std::string_view line) { spdlog::info("{}", line); }
void log_warn(std::string_view line) { spdlog::warn("{}", line); }
void log_error(std::string_view line) { spdlog::error("{}", line); }

}  // namespace korvessa::app
