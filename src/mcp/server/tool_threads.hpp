#pragma once
// Where a tool call runs. Handlers may block (database, files, outside
// servers), so none runs on the threads that serve HTTP. Most run on the
// shared blocking pool. Two kinds go to small sets of threads of their own,
// which the runtime owns (app/runtime.hpp):
//
// - quick: calls that only read the settings row. Handed to a pool of
//   sixteen mostly idle threads, each such call paid more for waking one
//   than for its work; two threads that stay awake under load take them at
//   a fraction of the cost. A read that does wait (every database reader
//   held by long reads, a page not in the file cache) holds up only these
//   calls, never HTTP serving or other tools.
// - bulk: calls whose answers run to megabytes (a dashboard of ten thousand
//   scans). Their threads run below the normal priority, so that the short
//   calls of other sessions keep their latency while one is written. There
//   are three: such calls hold at most three database readers of their own,
//   and a thread without a call of its own writes part of another's (with a
//   reader it takes only while two are left for the short reads).
#include <string_view>

namespace korvessa::mcp {

enum class ToolLane { blocking, quick, bulk };

ToolLane lane_of(std::string_view tool);

}  // namespace korvessa::mcp
