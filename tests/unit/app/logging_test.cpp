/*
 * Logs a line holding a registered secret through the file logger, flushes it, then reads the log
 * folder back to see that only the redacted form was written.
 */
#include "app/logging.hpp"
#include "app/secrets.hpp"

#include <spdlog/spdlog.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace korvessa::app {
namespace {

namespace fs = std::filesystem;

TEST(Logging, LinesReachTheDailyFileWithSecretsRedacted) {
    fs::path dir = fs::temp_directory_path() / ("korvessa-logging-" + std::to_string(::getpid())) / "logs";
    ASSERT_TRUE(start_file_logging(dir));
    register_secret("mcp-token-0123456789");
    register_secret("mcp-token-0123");  // a secret inside a longer one
    log_info("[MCP] token mcp-token-0123456789 rejected");
    spdlog::default_logger()->flush();
    forget_secret("mcp-token-0123456789");
    forget_secret("mcp-token-0123");

    std::string content;
    for (const auto& f : fs::directory_iterator(dir)) {
        EXPECT_TRUE(f.path().filename().string().starts_with("korvessa_")) << f.path();
        std::ifstream in(f.path());
        std::stringstream s;
        s << in.rdbuf();
        content += s.str();
    }
    // Replacing the shorter secret first would leave "[redacted]456789 rejected", so this exact
    // text also proves that the longer match wins.
    EXPECT_NE(content.find("[MCP] token [redacted] rejected"), std::string::npos) << content;
    EXPECT_EQ(content.find("0123"), std::string::npos) << content;

    // The logger moves off the file before its folder is deleted.
    start_console_logging();
    fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace korvessa::app
