// Room in the heap for a large load that is about to happen: reading a long session log
// places hundreds of megabytes of text in memory the process never touched. Taken from the
// system a small page at a time, every page is a fault, and on virtual machines each one
// is an exit to the host: that, not the parsing, is what such a load costs. A runway grows
// the heap by the expected amount at once, asking for large pages there, so the load's
// allocations land in memory that arrives a couple of megabytes per fault.
//
// What it buys, measured with bench/session/resume.sh against a build without it
// (KAVRIN_BENCH_NO_HEAP_RUNWAY) on a 299 MB log: the prompt of a resume 0.2-0.27 s sooner on a
// loaded machine (about 80 ms on a quiet one), about six times fewer page faults, and a
// resume-then-quit 1.7-2x faster. Worth keeping only while those figures hold.
//
// Written by hand: no packaged allocator offers this for a single phase, and replacing the
// process's allocator for one load is out of all proportion.
#pragma once

#include <cstddef>

namespace kavrin::platform {

class HeapRunway {
 public:
  // Below this a load is small enough that its faults do not matter.
  static constexpr size_t kMinBytes = size_t{8} << 20;

  // Prepares about `bytes` of heap for allocations made on this thread until the runway
  // ends. Best effort: where the allocator or the system gives no way to do it, nothing
  // changes. Side effect on Linux: the C library's malloc keeps the thresholds it has
  // reached and stops adapting them for the rest of the process, as after any call that
  // sets one.
  explicit HeapRunway(size_t bytes);
  // Gives the allocator its usual settings back; heap room the load did not use is
  // returned to the system at the allocator's next trim.
  ~HeapRunway();
  HeapRunway(const HeapRunway&) = delete;
  HeapRunway& operator=(const HeapRunway&) = delete;

  // Whether the heap was grown (for tests and benchmarks).
  bool grown() const { return grown_; }

 private:
  bool grown_ = false;
  bool tuned_ = false;
};

// The same for one large block about to be filled (a reserved array the malloc maps on its
// own): its pages come a couple of megabytes per fault where the system offers that.
void prefer_large_pages(void* start, size_t bytes);

}  // namespace kavrin::platform
