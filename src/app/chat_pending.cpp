// The chat and its session picker are not part of this build yet; both end with an error.
#include "app/chat_options.h"
#include "app/dispatch.h"

namespace kavrin::app {

base::Result<int> enter_chat(ChatOptions) {
  return not_available("chat");
}

base::Result<std::optional<std::string>> pick_session_to_resume(const std::string&) {
  return not_available("the session picker");
}

}  // namespace kavrin::app
