#include "platform/process_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace kavrin::platform {

bool process_exists(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only checks: EPERM means it exists, under another user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string process_program(int pid) {
  if (pid <= 0) return {};
  const std::string dir = "/proc/" + std::to_string(pid);
  char buf[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf);
  if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
    std::string_view path(buf, static_cast<size_t>(n));
    // A program replaced on disk while it runs (an upgrade) is still the same program.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
    return std::string(path.substr(path.rfind('/') + 1));
  }
  // Another user's process hides its executable, not its name (cut at 15 bytes).
  int fd = ::open((dir + "/comm").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  n = ::read(fd, buf, 64);
  ::close(fd);
  if (n <= 0) return {};
  std::string name(buf, static_cast<size_t>(n));
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

namespace {

// A small file of /proc, read whole; empty when it cannot be read.
std::string read_proc_text(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::optional<uint64_t> process_activity(int pid) {
  if (pid <= 0) return std::nullopt;
  std::string io = read_proc_text("/proc/" + std::to_string(pid) + "/io");
  if (io.empty()) return std::nullopt;
  uint64_t activity = 0;
  for (std::string_view key : {"rchar: ", "wchar: ", "syscr: ", "syscw: "}) {
    size_t at = io.find(key);
    if (at == std::string::npos) return std::nullopt;
    activity += std::strtoull(io.c_str() + at + key.size(), nullptr, 10);
  }
  return activity;
}

}  // namespace kavrin::platform
