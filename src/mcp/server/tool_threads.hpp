#pragma once
// Where a tool call runs. Handlers may block (database, files, outside
// servers), so none runs on the threads that serve HTTP. Most run on the
// shared blocking pool. Two kinds get small sets of threads of their own:
//
// - quick: calls that only read the settings row. Handed to a pool of
//   sixteen mostly idle threads, each such call paid more for waking one
//   than for its work; two threads that stay awake under load take them at
//   a fraction of the cost. A read that does wait (every database reader
//   held by long reads, a page not in the file cache) holds up only these
//   calls, never HTTP serving or other tools.
// - bulk: calls whose answers run to megabytes (a dashboard of ten thousand
//   scans). Their threads run below the normal priority, so that the short
//   calls of other sessions keep their latency while one is written, and
//   there are two of them, so such calls hold at most two database readers.
#include <boost/asio/any_io_executor.hpp>

#include <string_view>

namespace korvessa::mcp {

enum class ToolLane { blocking, quick, bulk };

inline constexpr unsigned kQuickThreads = 2;
inline constexpr unsigned kBulkThreads = 2;
// Added to the bulk threads' nice value: while the cores are busy they get
// about a third of the time a normal thread gets (so short calls go first,
// and a busy machine still moves a dashboard along); when not, all they ask for.
inline constexpr int kBulkNiceness = 5;

ToolLane lane_of(std::string_view tool);

// The threads of the quick or bulk lane (started by the first call, kept
// for the life of the process).
boost::asio::any_io_executor lane_executor(ToolLane lane);

}  // namespace korvessa::mcp
