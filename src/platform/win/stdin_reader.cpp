#include "platform/stdin_reader.h"

#include <thread>

#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

constexpr size_t kStdinChunk = 8192;
// An answer line is a small JSON object; a driver cannot make us hold more than this.
constexpr size_t kMaxStdinLine = 1 << 20;

// Whether a read of standard input would not wait, waiting at most `limit`. A pipe cannot be
// waited on, so its content is looked at now and then; its end counts as ready (the read then
// finds it).
bool stdin_ready(HANDLE in, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  DWORD type = ::GetFileType(in);
  if (type != FILE_TYPE_PIPE) {
    if (type != FILE_TYPE_CHAR) return true;
    return ::WaitForSingleObject(in, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr) || avail > 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

// Bytes read, 0 at the end of input, -1 on an error.
long read_stdin_chunk(char* buf, size_t size) {
  DWORD n = 0;
  if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, static_cast<DWORD>(size), &n, nullptr)) {
    DWORD err = ::GetLastError();
    return (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) ? 0 : -1;
  }
  return static_cast<long>(n);
}

}  // namespace

base::Result<std::string> read_stdin_to_end() {
  std::string out;
  char buf[kStdinChunk];
  while (true) {
    long n = read_stdin_chunk(buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return out;
    return base::Error("failed to read standard input: " + win::error_text(::GetLastError()));
  }
}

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
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  while (!ended_ && !failed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    if (!stdin_ready(in, left)) {
      r.status = LineStatus::Timeout;
      return r;
    }
    char buf[kStdinChunk];
    long n = read_stdin_chunk(buf, sizeof buf);
    if (n < 0) {
      failed_ = true;
      break;
    }
    if (n == 0) {
      ended_ = true;
      break;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    if (take_line(r.line)) {
      r.status = LineStatus::Line;
      return r;
    }
    if (!discarding_ && buffer_.size() > kMaxStdinLine) {
      buffer_.clear();
      discarding_ = true;
      r.status = LineStatus::TooLong;
      return r;
    }
  }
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
