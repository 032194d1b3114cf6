/*
 * Reads standard input in chunks and waits, within a time limit, until a read would not block,
 * choosing how to wait by the kind of handle.
 */
#include "platform/stdin_read.h"

#include <algorithm>
#include <thread>

#include "platform/win/win_util.h"

namespace kavrin::platform {

StdinChunk read_stdin_chunk(char* buf, size_t size) {
  StdinChunk c;
  DWORD n = 0;
  if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, static_cast<DWORD>(size), &n, nullptr)) {
    DWORD err = ::GetLastError();
    // A broken pipe or end of file returns the chunk with its default values, just as a read of
    // zero bytes does.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return c;
    c.kind = StdinChunk::Kind::Failed;
    c.error = win::error_text(err);
    return c;
  }
  if (n == 0) return c;
  c.kind = StdinChunk::Kind::Bytes;
  c.size = n;
  return c;
}

// A pipe cannot be waited on, so its content is looked at now and then; its end counts as
// ready (the read then finds it).
StdinWait wait_for_stdin(std::chrono::milliseconds limit) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  auto deadline = std::chrono::steady_clock::now() + limit;
  DWORD type = ::GetFileType(in);
  if (type != FILE_TYPE_PIPE) {
    // A disk file or any other kind is ready at once; a console handle is waited on for at most
    // the limit.
    if (type != FILE_TYPE_CHAR) return StdinWait::Ready;
    return ::WaitForSingleObject(in, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0
               ? StdinWait::Ready
               : StdinWait::Timeout;
  }
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr) || avail > 0)
      return StdinWait::Ready;
    if (std::chrono::steady_clock::now() >= deadline) return StdinWait::Timeout;
    std::this_thread::sleep_for(pause);
    // The pause between peeks doubles from 1 ms up to a cap of 10 ms: 1, 2, 4, 8, 10, 10 and so
    // on.
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace kavrin::platform
