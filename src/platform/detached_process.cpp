#include "platform/detached_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/process.h"

extern char** environ;

namespace kavrin::platform {

DetachedStart start_detached(const std::string& program, const std::vector<std::string>& argv) {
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
  // Kavrin's own signal handlers must never run in the new child before it resets them.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXFSZ})
      ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(program.c_str(), args.data(), env.data());
    int e = errno;
    [[maybe_unused]] auto w = ::write(pipe_fds[1], &e, sizeof e);
    ::_exit(127);
  }
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(pipe_fds[1]);
  if (devnull >= 0) ::close(devnull);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return {-1, fork_error};
  }
  reap_untracked_children();
  int child_errno = 0;
  ssize_t r;
  do {
    r = ::read(pipe_fds[0], &child_errno, sizeof child_errno);
  } while (r < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  if (r == static_cast<ssize_t>(sizeof child_errno)) return {-1, child_errno};
  return {pid, 0};
}

std::string start_error_reason(int error) {
  if (error == ENOENT) return "file not found";
  if (error == EACCES) return "access denied";
  return std::strerror(error);
}

}  // namespace kavrin::platform
