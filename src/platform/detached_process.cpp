#include "platform/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/child_supervision.h"
#include "platform/process.h"
#include "platform/recorded_fork.h"
#include "platform/regular_file.h"

extern char** environ;

namespace kavrin::platform {

namespace {

// An anonymous file of a fixed size that cannot grow: a chatty program that outlives the
// watch fills it and then gets write errors, never a signal and never an unbounded file.
int detached_output_buffer() {
  int fd = ::memfd_create("kavrin-launch-output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (::ftruncate(fd, static_cast<off_t>(kDetachedOutputCap)) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the program wrote: the shared file offset says how far it got.
std::string written_output(int fd) {
  off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end <= 0) return {};
  std::string out(static_cast<size_t>(std::min<off_t>(end, kDetachedOutputCap)), '\0');
  ssize_t got = ::pread(fd, out.data(), out.size(), 0);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

}  // namespace

DetachedStart start_detached(const std::string& program, const std::vector<std::string>& argv,
                             std::chrono::milliseconds watch,
                             const std::function<bool(int pid)>& settled) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Like every other child, the application gets none of the variables Kavrin reads secrets from.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool secret = false;
    for (std::string_view name : kSecretEnvNames)
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
          entry[name.size()] == '=')
        secret = true;
    if (!secret) env.push_back(*e);
  }
  env.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1, errno};
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int output = watch.count() > 0 ? detached_output_buffer() : -1;
  // Kavrin's own signal handlers must never run in the new child before it resets them.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  RecordedFork fork = fork_recorded([&] {
    ::setsid();
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXFSZ})
      ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (devnull >= 0) ::dup2(devnull, 0);
    int out = output >= 0 ? output : devnull;
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    close_on_exec_from(3);
    ::execve(program.c_str(), args.data(), env.data());
    int e = errno;
    [[maybe_unused]] auto w = ::write(pipe_fds[1], &e, sizeof e);
    ::_exit(127);
  });
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(pipe_fds[1]);
  if (devnull >= 0) ::close(devnull);
  auto close_output = [&] {
    if (output >= 0) ::close(output);
  };
  if (fork.pid < 0) {
    ::close(pipe_fds[0]);
    close_output();
    return {-1, fork.error};
  }
  int child_errno = 0;
  ssize_t r;
  do {
    r = ::read(pipe_fds[0], &child_errno, sizeof child_errno);
  } while (r < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  if (r == static_cast<ssize_t>(sizeof child_errno)) {
    close_output();
    return {-1, child_errno};
  }
  DetachedStart started{fork.pid, 0};
  if (watch.count() > 0) {
    const auto until = std::chrono::steady_clock::now() + watch;
    for (;;) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      started.early_exit =
          recorded_exit(fork, settled ? std::min(left, kDetachedWatchSlice) : left);
      if (started.early_exit || (settled && settled(fork.pid))) break;
    }
    if (started.early_exit && output >= 0) started.early_output = written_output(output);
  }
  close_output();
  return started;
}

namespace {

// The parent of `pid` from /proc (the field after the command name, which may hold blanks and
// parentheses); 0 when the process is gone.
int64_t parent_of(int64_t pid) {
  auto stat = read_regular_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat.ok()) return 0;
  size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos) return 0;
  long long parent = 0;
  char state = 0;
  if (std::sscanf(stat->c_str() + name_end + 1, " %c %lld", &state, &parent) != 2) return 0;
  return parent;
}

}  // namespace

bool started_by(int64_t pid, int started) {
  if (pid <= 0 || started <= 0) return false;
  if (pid == started) return true;
  // The program leads a session of its own; what it starts stays in it unless it leaves.
  if (::getsid(static_cast<pid_t>(pid)) == started) return true;
  constexpr int kMaxDepth = 64;
  int64_t at = pid;
  for (int i = 0; i < kMaxDepth && at > 1; ++i) {
    at = parent_of(at);
    if (at == started) return true;
  }
  return false;
}

std::string start_error_reason(int error) {
  if (error == ENOENT) return "file not found";
  if (error == EACCES) return "access denied";
  return std::strerror(error);
}

}  // namespace kavrin::platform
