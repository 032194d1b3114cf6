// The Windows heap commits its own growth; there is nothing to prepare.
#include "platform/heap_runway.h"

namespace kavrin::platform {

HeapRunway::HeapRunway(size_t) {}
HeapRunway::~HeapRunway() = default;

void prefer_large_pages(void*, size_t) {}

}  // namespace kavrin::platform
