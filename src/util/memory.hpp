#pragma once
// Giving memory back to the system after large, short-lived buffers (an MCP
// answer of megabytes): without it the allocator keeps the peak for good.
#include <cstddef>

namespace korvessa::util {

// Buffers at least this large count as large.
inline constexpr std::size_t kLargeBufferBytes = 1u << 20;

// A large buffer was freed: once no other has been freed for a second, the
// allocator's free pages (every thread's arena) go back to the system. A
// burst of large answers reuses its memory and returns it after the burst.
void large_buffer_freed();

}  // namespace korvessa::util
