// The DevTools pipe of a browser Kavrin started (--remote-debugging-pipe): NUL-ended JSON
// messages over the two pipes only Kavrin and that browser hold, behind the same message
// interface as a page's WebSocket.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "desktop/cdp_api.h"
#include "platform/message_pipe.h"

namespace kavrin::desktop {

// `ended` says why the pipe closed (the browser's end), for the Closed frame's text.
std::unique_ptr<WebSocketConnection> pipe_connection(std::unique_ptr<platform::MessagePipe> pipe,
                                                     std::function<std::string()> ended);

// The most a single message may hold; a longer one is skipped (read as an Oversized frame
// holding its head).
inline constexpr size_t kMaxPipeMessage = 256u << 20;

}  // namespace kavrin::desktop
