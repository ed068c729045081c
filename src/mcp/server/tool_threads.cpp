#include "mcp/server/tool_threads.hpp"

#include "app/logging.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace korvessa::mcp {

namespace asio = boost::asio;

namespace {

class LaneThreads {
public:
    LaneThreads(unsigned count, int niceness) {
        for (unsigned i = 0; i < count; ++i) {
            std::thread([this, niceness] {
                // Linux keeps a nice value per thread. Failing to lower the
                // priority leaves the thread at the normal one.
                if (niceness != 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness) != 0)
                    app::log_warn(std::string("[MCP] tool thread keeps its priority: ") + std::strerror(errno));
                io_.run();
            }).detach();
        }
    }

    asio::any_io_executor executor() { return io_.get_executor(); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
};

}  // namespace

ToolLane lane_of(std::string_view tool) {
    if (tool == "get_settings") return ToolLane::quick;
    if (tool == "get_project_dashboard") return ToolLane::bulk;
    return ToolLane::blocking;
}

asio::any_io_executor lane_executor(ToolLane lane) {
    // Never destroyed: a call may still be queued when the process ends.
    static auto* quick = new LaneThreads(kQuickThreads, 0);
    static auto* bulk = new LaneThreads(kBulkThreads, kBulkNiceness);
    return lane == ToolLane::bulk ? bulk->executor() : quick->executor();
}

}  // namespace korvessa::mcp
