/*
 * Builds both ways of reading standard input on single chunk reads. read_stdin_to_end appends
 * chunks until the end. StdinLineReader keeps a buffer across calls, fills it by a poll and a read
 * under one deadline, and cuts whole lines off its front. An over-long line sets a discarding
 * state that take_line clears at the next line feed.
 */
#include "platform/stdin_reader.h"

#include "platform/stdin_read.h"

namespace kavrin::platform {

namespace {

constexpr size_t kStdinChunk = 8192;
// An answer line is a small JSON object; a driver cannot make us hold more than this.
constexpr size_t kMaxStdinLine = 1 << 20;

}  // namespace

base::Result<std::string> read_stdin_to_end() {
  std::string out;
  char buf[kStdinChunk];
  while (true) {
    StdinChunk c = read_stdin_chunk(buf, sizeof buf);
    switch (c.kind) {
      case StdinChunk::Kind::Bytes:
        out.append(buf, c.size);
        break;
      case StdinChunk::Kind::End:
        return out;
      case StdinChunk::Kind::Interrupted:
        break;
      case StdinChunk::Kind::NotReady:
      case StdinChunk::Kind::Failed:
        return base::Error("failed to read standard input: " + c.error);
    }
  }
}

// Cuts the first whole line from the buffer; while discarding, it first drops everything up to and
// including the next line feed, so the tail of a dropped line never comes out as a line of its
// own.
bool StdinLineReader::take_line(std::string& out) {
  size_t nl = buffer_.find('\n');
  if (discarding_) {
    if (nl == std::string::npos) {
      buffer_.clear();
      return false;
    }
    buffer_.erase(0, nl + 1);
    discarding_ = false;
    nl = buffer_.find('\n');
  }
  if (nl == std::string::npos) return false;
  size_t end = nl;
  // A line ending in CR LF loses both, so "ok\r\n" gives "ok".
  if (end > 0 && buffer_[end - 1] == '\r') --end;
  out.assign(buffer_, 0, end);
  buffer_.erase(0, nl + 1);
  return true;
}

LineRead StdinLineReader::read_line(std::chrono::milliseconds limit) {
  LineRead r;
  if (take_line(r.line)) {
    r.status = LineStatus::Line;
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended_ && !failed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline the wait becomes a 0 ms poll, so data already there is still taken before
    // a timeout is reported.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    StdinWait w = wait_for_stdin(left);
    if (w == StdinWait::Interrupted) continue;
    if (w == StdinWait::Failed) {
      failed_ = true;
      break;
    }
    if (w == StdinWait::Timeout) {
      r.status = LineStatus::Timeout;
      return r;
    }
    char buf[kStdinChunk];
    StdinChunk c = read_stdin_chunk(buf, sizeof buf);
    if (c.kind == StdinChunk::Kind::Interrupted || c.kind == StdinChunk::Kind::NotReady) continue;
    if (c.kind == StdinChunk::Kind::Failed) {
      failed_ = true;
      break;
    }
    if (c.kind == StdinChunk::Kind::End) {
      ended_ = true;
      break;
    }
    buffer_.append(buf, c.size);
    if (take_line(r.line)) {
      r.status = LineStatus::Line;
      return r;
    }
    // Reached only when take_line found no line feed, so the buffer is one partial line; over 1
    // MiB it is dropped, and the rest is skipped up to its line feed.
    if (!discarding_ && buffer_.size() > kMaxStdinLine) {
      buffer_.clear();
      discarding_ = true;
      r.status = LineStatus::TooLong;
      return r;
    }
  }
  // Input is over: a last line without its line feed still counts once.
  if (!buffer_.empty() && !discarding_) {
    r.line = std::move(buffer_);
    buffer_.clear();
    if (!r.line.empty() && r.line.back() == '\r') r.line.pop_back();
    r.status = LineStatus::Line;
    return r;
  }
  r.status = failed_ ? LineStatus::Error : LineStatus::End;
  return r;
}

}  // namespace kavrin::platform
