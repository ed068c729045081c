#pragma once
// Giving memory back to the system after large, short-lived buffers (an MCP
// answer of megabytes): without it the allocator keeps the peak for good.
#include <cstddef>
#include <functional>
#include <memory>

namespace korvessa::util {

// Buffers at least this large count as large.
inline constexpr std::size_t kLargeBufferBytes = 1u << 20;

// Sets the allocator up for the program: every thread allocates from the one
// main heap, which keeps freed memory for reuse until a trim (below) gives it
// back. A thread's own arena never gives back the free top of its heap
// (trimming reaches only the main heap's), so a burst of large answers built
// on many threads left tens of megabytes behind in each. It also starts a
// check every 30 s that trims the heap when it grew by 8 MB since the last
// trim (memory of a scan or a report). Call it once, before any other thread
// runs and after the signal mask for all threads is set.
void configure_allocator();

// A large buffer was freed: once no other has been freed for a second, the
// steps added with on_trim run and the allocator's free pages go back to the
// system. A burst of large answers reuses its memory and returns it after the
// burst.
void large_buffer_freed();

// Adds a step that gives back memory held above the allocator (a cache) to
// every trim; it runs on the trimming thread and must not wait for other
// threads. The step stays until the returned handle is dropped; dropping it
// waits for a run of the step under way.
[[nodiscard]] std::shared_ptr<void> on_trim(std::function<void()> step);

// Runs the steps and trims now, on the calling thread.
void trim_now();

}  // namespace korvessa::util
