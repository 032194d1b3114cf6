// Handlers whose features are not part of this build yet. Each ends with an error (status 1),
// never with success; the feature replaces its function here when it lands.
#include "app/dispatch.h"

namespace kavrin::app {

base::Result<int> handle_sessions(Invocation&) {
  return not_available("sessions");
}
base::Result<int> handle_stats(Invocation&) {
  return not_available("stats");
}
base::Result<int> handle_doctor(Invocation&) {
  return not_available("doctor");
}

}  // namespace kavrin::app
