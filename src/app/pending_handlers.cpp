// Handlers whose features are not part of this build yet. Each ends with an error (status 1),
// never with success; the feature replaces its function here when it lands.
#include "app/dispatch.h"

namespace kavrin::app {

base::Result<int> handle_suite(Invocation&) {
  return not_available("suite");
}
base::Result<int> handle_agent(Invocation&) {
  return not_available("agent");
}
base::Result<int> handle_doctor(Invocation&) {
  return not_available("doctor");
}
base::Result<int> handle_init(Invocation&) {
  return not_available("init");
}
base::Result<int> handle_mcp(Invocation&) {
  return not_available("mcp");
}
base::Result<int> handle_upgrade(Invocation&) {
  return not_available("upgrade");
}

}  // namespace kavrin::app
