#include "platform/raw_input.h"

#include "platform/process.h"
#include "platform/stdin_read.h"

namespace kavrin::platform {

RawInput::RawInput(RawInput&& other) noexcept : saved_(other.saved_), raw_(other.raw_) {
  other.saved_ = nullptr;
  other.raw_ = false;
}

RawInput::~RawInput() {
  suspend();
  forget(saved_);
}

void RawInput::suspend() {
  if (!saved_ || !raw_) return;
  put_back(*saved_);
  raw_ = false;
}

void RawInput::resume() {
  if (!saved_ || raw_) return;
  raw_ = make_raw(*saved_);
}

base::Result<std::optional<std::string>> read_plain_line() {
  std::string line;
  bool any = false;
  while (true) {
    char c = 0;
    StdinChunk r = read_stdin_chunk(&c, 1);
    // A termination signal ends the wait for a line the way the end of input does.
    if (r.kind == StdinChunk::Kind::Interrupted && !termination_requested()) continue;
    if (r.kind == StdinChunk::Kind::Interrupted) return std::optional<std::string>();
    if (r.kind == StdinChunk::Kind::NotReady || r.kind == StdinChunk::Kind::Failed)
      return base::Error("cannot read standard input: " + r.error);
    if (r.kind == StdinChunk::Kind::End) {
      if (!any) return std::optional<std::string>();
      break;
    }
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
}

}  // namespace kavrin::platform
