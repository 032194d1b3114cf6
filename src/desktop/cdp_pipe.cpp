#include "desktop/cdp_pipe.h"

#include <chrono>

namespace kavrin::desktop {

namespace {

using PipeClock = std::chrono::steady_clock;
constexpr size_t kOversizedHead = 256;

class PipeConnection : public WebSocketConnection {
 public:
  PipeConnection(std::unique_ptr<platform::MessagePipe> pipe, std::function<std::string()> ended)
      : pipe_(std::move(pipe)), ended_(std::move(ended)) {}

  bool send_text(const std::string& text, std::chrono::milliseconds limit,
                 std::string& error) override {
    if (broken_) {
      error = *broken_;
      return false;
    }
    std::string framed = text;
    framed.push_back('\0');
    auto written = pipe_->write_all(framed, limit);
    if (written.ok()) return true;
    // Part of a message may be in the pipe: nothing after it could be read as meant.
    broken_ = closed_text("DevTools pipe: " + written.error().message());
    error = *broken_;
    return false;
  }

  WsFrame read(std::chrono::milliseconds limit) override {
    auto deadline = PipeClock::now() + limit;
    while (true) {
      if (size_t end = buffer_.find('\0', scanned_); end != std::string::npos) {
        WsFrame frame{WsFrame::Kind::Text, buffer_.substr(0, end)};
        if (skipped_head_) {
          frame = {WsFrame::Kind::Oversized, std::move(*skipped_head_)};
          skipped_head_.reset();
        }
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        return frame;
      }
      scanned_ = buffer_.size();
      if (broken_) return {WsFrame::Kind::Closed, *broken_};
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - PipeClock::now());
      auto got = pipe_->read_some(std::max(left, std::chrono::milliseconds(0)));
      switch (got.end) {
        case platform::MessagePipe::Read::End::Data:
          buffer_ += got.data;
          skip_oversized();
          continue;
        case platform::MessagePipe::Read::End::TimedOut:
          return {WsFrame::Kind::TimedOut, {}};
        case platform::MessagePipe::Read::End::Closed:
          broken_ = closed_text("");
          return {WsFrame::Kind::Closed, *broken_};
        case platform::MessagePipe::Read::End::Failed:
          broken_ = "DevTools pipe: " + got.data;
          return {WsFrame::Kind::Failed, got.data};
      }
    }
  }

 private:
  // A message over the cap is not kept: its head (which names a reply's id) is, and the rest
  // is dropped as it arrives, up to its end; the messages after it are read as usual.
  void skip_oversized() {
    size_t end = buffer_.find('\0', scanned_);
    if (!skipped_head_) {
      size_t length = end == std::string::npos ? buffer_.size() : end;
      if (length <= kMaxPipeMessage) return;
      skipped_head_ = buffer_.substr(0, kOversizedHead);
    }
    // Only the message's end (and what follows it) stays.
    buffer_.erase(0, end == std::string::npos ? buffer_.size() : end);
    scanned_ = 0;
  }

  std::string closed_text(const std::string& fallback) {
    std::string why = ended_ ? ended_() : std::string();
    return why.empty() ? fallback : why;
  }

  std::unique_ptr<platform::MessagePipe> pipe_;
  std::function<std::string()> ended_;
  std::string buffer_;
  size_t scanned_ = 0;
  std::optional<std::string> broken_;
  // The head of the message being skipped.
  std::optional<std::string> skipped_head_;
};

}  // namespace

std::unique_ptr<WebSocketConnection> pipe_connection(std::unique_ptr<platform::MessagePipe> pipe,
                                                     std::function<std::string()> ended) {
  return std::make_unique<PipeConnection>(std::move(pipe), std::move(ended));
}

}  // namespace kavrin::desktop
