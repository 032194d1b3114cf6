// The Windows heap commits its own growth; there is nothing to prepare.
#include "platform/heap_runway.h"

namespace kavrin::platform {

HeapRunway::HeapRunway(size_t) {}
HeapRunway::~HeapRunway() = default;

}  // namespace kavrin::platform
