// The chat is not part of this build yet; it ends with an error.
#include "app/chat_options.h"
#include "app/dispatch.h"

namespace kavrin::app {

base::Result<int> enter_chat(ChatOptions) {
  return not_available("chat");
}

}  // namespace kavrin::app
