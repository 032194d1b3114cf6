// Windows has no message pipes to a child yet: the browser there is reached on its loopback
// port, and a spawn that asks for them is refused (win/child_process.cpp).
#include "platform/message_pipe.h"

namespace kavrin::platform {

struct MessagePipe::Impl {};

MessagePipe::MessagePipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MessagePipe::~MessagePipe() = default;

base::Result<void> MessagePipe::write_all(std::string_view, std::chrono::milliseconds) {
  return base::Error("message pipes are not available on this system");
}

MessagePipe::Read MessagePipe::read_some(std::chrono::milliseconds) {
  return {Read::End::Failed, "message pipes are not available on this system"};
}

}  // namespace kavrin::platform
