#pragma once
// The one shared application state, built by the set-up step and handed by
// reference to every command, tool and task. None of its handles is replaced
// after start-up; each one is safe to use from any thread.
#include "app/event_bus.hpp"
#include "app/mcp_status.hpp"
#include "app/missed_schedules.hpp"
#include "app/notify_batch.hpp"
#include "app/pending_assets.hpp"
#include "db/database.hpp"
#include "platform/autostart.hpp"
#include "platform/credentials.hpp"
#include "platform/dialogs.hpp"
#include "platform/key_value_store.hpp"
#include "platform/reveal.hpp"
#include "platform/url_opener.hpp"
#include "platform/window.hpp"
#include "util/http_client.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

namespace korvessa::scanner::engine {
class ScanEngine;
}

namespace korvessa::app {

// The desktop facilities commands act on: the desktop host fills them with
// real ones; browser mode and tests with their own.
struct ShellServices {
    std::shared_ptr<platform::MainWindow> window = std::make_shared<platform::BrowserWindow>();
    std::shared_ptr<platform::FileDialogs> dialogs = std::make_shared<platform::HeadlessDialogs>();
    std::shared_ptr<platform::Autostart> autostart;
    // The user's browser for links the page opens.
    std::shared_ptr<platform::UrlOpener> opener;
    // The file manager that opens the export folder and shows saved files.
    std::shared_ptr<platform::FileManager> files = platform::browser_mode_file_manager();
    // The front end's "store.bin" (set once the data folder is known).
    std::shared_ptr<platform::KeyValueStore> store;
    // Ends the process with the exit code; never returns in production.
    std::function<void(int exit_code)> quit;
};

struct AppState {
    std::filesystem::path data_dir;
    std::shared_ptr<db::Database> db;
    std::shared_ptr<scanner::engine::ScanEngine> engine;
    std::shared_ptr<util::HttpClient> http_client;
    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<McpStatus> mcp_status = std::make_shared<McpStatus>();
    std::shared_ptr<PendingAssetRequests> pending_asset_requests = std::make_shared<PendingAssetRequests>();
    std::shared_ptr<MissedScheduleStore> missed_schedules = std::make_shared<MissedScheduleStore>();
    std::shared_ptr<EventBus> events = std::make_shared<EventBus>();
    // Where the scan engine reports finished scans (desktop notifications).
    std::shared_ptr<NotificationBatch> notifications;
    ShellServices shell;
    // The async runtime and the pool for blocking work (credential store,
    // file reads, heavy queries).
    boost::asio::any_io_executor executor;
    boost::asio::any_io_executor blocking;
    // The runtime's two small sets for agent tool calls (short reads, answers
    // of megabytes); without them such calls go to `blocking`.
    boost::asio::any_io_executor quick;
    boost::asio::any_io_executor bulk;
    // How many threads of `bulk` may write parts of one call's answer beside
    // it: the others, and no more than the cores beside its own.
    unsigned bulk_helpers = 0;
    // MCP requests read and not yet answered. A long call takes helpers only
    // while it is the only one: their cores are left to other sessions' calls.
    // Written by every request: a cache line of its own (the last member).
    alignas(64) std::atomic<unsigned> mcp_requests_in_flight{0};
};

}  // namespace korvessa::app
