#include "platform/process_group_term.h"

namespace kavrin::platform {

// Windows has no polite stop for a console program started without a console of its own
// (CREATE_NO_WINDOW): the job object's kill that follows is the stop.
void terminate_process_group(int) {}

}  // namespace kavrin::platform
