#include "platform/heap_runway.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kavrin::platform {
namespace {

// glibc's documented default, put back when the runway ends.
constexpr int kDefaultTopPad = 128 * 1024;
constexpr size_t kLargePage = size_t{2} << 20;
// mallopt takes an int; a log is at most 1 GiB.
constexpr size_t kMaxBytes = size_t{1} << 30;

uintptr_t break_address() {
  return reinterpret_cast<uintptr_t>(sbrk(0));
}

// Large pages for the whole large pages within [lo, hi).
void advise_large_pages(uintptr_t lo, uintptr_t hi) {
  lo = (lo + kLargePage - 1) & ~(kLargePage - 1);
  hi &= ~(kLargePage - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

}  // namespace

void prefer_large_pages(void* start, size_t bytes) {
#ifdef KAVRIN_BENCH_NO_HEAP_RUNWAY
  return;
#endif
  auto lo = reinterpret_cast<uintptr_t>(start);
  advise_large_pages(lo, lo + bytes);
}

HeapRunway::HeapRunway(size_t bytes) {
#ifdef KAVRIN_BENCH_NO_HEAP_RUNWAY
  // A benchmark build without the runway, to measure what it buys (bench/session/resume.sh).
  return;
#endif
  if (bytes < kMinBytes) return;
  bytes = std::min(bytes, kMaxBytes);
  // The next growth of the heap takes all the room at once; a trim while the runway lasts
  // keeps that much too.
  if (mallopt(M_TOP_PAD, static_cast<int>(bytes)) != 1) return;
  tuned_ = true;
  // Requests of a size malloc never maps on its own, until one finds the heap's free top too
  // short and makes it grow. Free chunks elsewhere serve some first (an earlier large load
  // leaves them), so there are as many probes as all free room could serve. Only the main
  // heap grows by the break: on another thread's heap nothing moves, and the runway only
  // keeps the settings.
  constexpr size_t kProbe = 64 * 1024;
  std::vector<void*> probes;
  probes.reserve(mallinfo2().fordblks / kProbe + 16);
  uintptr_t before = break_address();
  uintptr_t after = before;
  while (after == before && probes.size() < probes.capacity()) {
    void* p = std::malloc(kProbe);
    if (!p) break;
    probes.push_back(p);
    after = break_address();
  }
  if (after > before) {
    // Large pages where they are offered; the region is untouched but for the probe's own
    // header, so faults in it are served 2 MiB at a time.
    advise_large_pages(before, after);
    grown_ = true;
  }
  for (void* p : probes) std::free(p);
}

HeapRunway::~HeapRunway() {
  if (!tuned_) return;
  mallopt(M_TOP_PAD, kDefaultTopPad);
}

}  // namespace kavrin::platform
