// One child: prepared before the fork (environment, argv, descriptors), forked on the spawner
// thread into a group of its own, and served by one poll-driven I/O thread.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "platform/child_supervision.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/message_pipe_fds.h"
#include "platform/process.h"

extern char** environ;

namespace kavrin::platform {

namespace {

bool is_secret_env_name(std::string_view name) {
  return std::find(std::begin(kSecretEnvNames), std::end(kSecretEnvNames), name) !=
         std::end(kSecretEnvNames);
}

// "NAME=value" entries for the child: the inherited environment (or none) less the secrets
// unless kept, then `spec.env` applied in order; a name keeps the place it first had.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::map<std::string, std::string> env;
  std::vector<std::string> order;
  auto set = [&](const std::string& k, std::string v) {
    if (!env.count(k)) order.push_back(k);
    env[k] = std::move(v);
  };
  for (char** e = environ; !spec.clear_env && e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string k(kv.substr(0, eq));
    if (!spec.inherit_secrets && is_secret_env_name(k)) continue;
    set(k, std::string(kv.substr(eq + 1)));
  }
  for (const auto& [k, v] : spec.env) {
    if (v)
      set(k, *v);
    else
      env.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& k : order)
    if (auto it = env.find(k); it != env.end()) out.push_back(k + "=" + it->second);
  return out;
}

// What the child runs, all made before the fork: from the fork on the child only makes
// async-signal-safe calls.
struct ExecPlan {
  std::string program;
  std::string cwd;  // empty: Kavrin's
  std::vector<std::string> argv_store, env_store;
  std::vector<char*> argv, envp;  // null-ended pointers into the stores
  bool at_terminal = false;
  bool stdin_pipe = false;
  bool message_pipes = false;
  rlim_t memory_limit = RLIM_INFINITY;
};

std::vector<char*> null_ended(std::vector<std::string>& store) {
  std::vector<char*> out;
  for (auto& s : store) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

ExecPlan exec_plan(const ProcessSpec& spec, const std::filesystem::path& program) {
  ExecPlan plan;
  plan.program = base::path_text(program);
  plan.cwd = spec.cwd ? base::path_text(*spec.cwd) : std::string();
  plan.argv_store = spec.argv;
  plan.env_store = child_environment(spec);
  plan.argv = null_ended(plan.argv_store);
  plan.envp = null_ended(plan.env_store);
  plan.at_terminal = spec.at_terminal;
  plan.stdin_pipe = spec.stdin_pipe;
  plan.message_pipes = spec.message_pipes;
  if (spec.memory_limit) plan.memory_limit = static_cast<rlim_t>(*spec.memory_limit);
  return plan;
}

// The descriptors of one spawn; those still held when it goes are closed.
struct SpawnFds {
  int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
  int exec[2] = {-1, -1};  // the child writes its errno here when it cannot run the program
  int wake[2] = {-1, -1};  // wakes the I/O thread
  int devnull = -1;
  int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};  // the message pipes

  SpawnFds() = default;
  SpawnFds(const SpawnFds&) = delete;
  SpawnFds& operator=(const SpawnFds&) = delete;
  ~SpawnFds() {
    for (int* fd : all())
      if (*fd >= 0) ::close(*fd);
  }
  std::vector<int*> all() {
    return {&out[0],  &out[1],      &err[0],      &err[1],        &in[0],
            &in[1],   &exec[0],     &exec[1],     &wake[0],       &wake[1],
            &devnull, &to_child[0], &to_child[1], &from_child[0], &from_child[1]};
  }
  // The ends that belong to the child, closed in Kavrin once it is forked.
  void close_child_ends() {
    for (int* fd : {&out[1], &err[1], &exec[1], &in[0], &devnull, &to_child[0], &from_child[1]})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }
};

// Out of descriptors: fail cleanly rather than hand the child (or close) stray numbers.
base::Result<void> make_spawn_fds(SpawnFds& fds, bool stdin_pipe, bool message_pipes) {
  bool made = ::pipe2(fds.out, O_CLOEXEC) == 0 && ::pipe2(fds.err, O_CLOEXEC) == 0 &&
              ::pipe2(fds.exec, O_CLOEXEC) == 0 && ::pipe2(fds.wake, O_CLOEXEC | O_NONBLOCK) == 0 &&
              (!stdin_pipe || ::pipe2(fds.in, O_CLOEXEC) == 0) &&
              (!message_pipes || (::pipe2(fds.to_child, O_CLOEXEC) == 0 &&
                                  ::pipe2(fds.from_child, O_CLOEXEC) == 0)) &&
              (fds.devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;
  if (!made) return base::Error(os_error_text(errno));
  return base::ok();
}

[[noreturn]] void report_exec_failure(int fd) {
  int e = errno;
  [[maybe_unused]] auto w = ::write(fd, &e, sizeof e);
  ::_exit(127);
}

// In the new child, signals still blocked: own group, death with Kavrin, default signal
// handling, the standard descriptors, then the program.
[[noreturn]] void exec_in_child(const ExecPlan& plan, const SpawnFds& fds, pid_t parent) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  // Signals are still blocked here, so taking the terminal raises no SIGTTOU.
  if (plan.at_terminal && ::isatty(0)) ::tcsetpgrp(0, ::getpid());
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXFSZ}) ::signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!plan.at_terminal) {
    ::dup2(plan.stdin_pipe ? fds.in[0] : fds.devnull, 0);
    ::dup2(fds.out[1], 1);
    ::dup2(fds.err[1], 2);
  }
  // Where a failed start is reported; kept above 4, clear of the message pipes' numbers.
  int report = fds.exec[1];
  if (plan.message_pipes) {
    if (report < 5) report = ::fcntl(report, F_DUPFD_CLOEXEC, 5);
    // Moved above 4 first, so that neither lands on the other's number; the copies at 3 and 4
    // are the only ones the program keeps (dup2 clears close-on-exec).
    int r = ::fcntl(fds.to_child[0], F_DUPFD, 5);
    int w = ::fcntl(fds.from_child[1], F_DUPFD, 5);
    if (r < 0 || w < 0 || ::dup2(r, 3) != 3 || ::dup2(w, 4) != 4) report_exec_failure(report);
    ::close(r);
    ::close(w);
  }
  // Nothing beyond what is handed on reaches the program: libraries hold descriptors that are
  // not close-on-exec (libcurl's wake-up pair).
  close_on_exec_from(plan.message_pipes ? 5 : 3);
  if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) report_exec_failure(report);
  if (plan.memory_limit != RLIM_INFINITY) {
    struct rlimit bound {
      plan.memory_limit, plan.memory_limit
    };
    if (::setrlimit(RLIMIT_AS, &bound) != 0) report_exec_failure(report);
  }
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  report_exec_failure(report);
}

// Forks on the spawner thread; the child's end goes to `slot` and its group is registered
// before anything can reap it. The pid, or the system's reason the fork failed.
base::Result<int> fork_child(const ExecPlan& plan, const SpawnFds& fds,
                             std::shared_ptr<ExitSlot> slot) {
  pid_t parent = ::getpid();
  pid_t pid = -1;
  int fork_errno = 0;
  on_spawner_thread([&] {
    ensure_watchdog();
    auto& rp = reaper();
    std::lock_guard rlk(rp.mu);
    // Signals stay blocked across the fork: Kavrin's handlers (which kill every child
    // group) must never run in the new child before it has put back the defaults.
    sigset_t block_all, before;
    sigfillset(&block_all);
    ::pthread_sigmask(SIG_SETMASK, &block_all, &before);
    pid = ::fork();
    if (pid == 0) exec_in_child(plan, fds, parent);
    fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) return;
    ::setpgid(pid, pid);
    rp.watch(pid, std::move(slot));
    register_group(pid);
  });
  if (pid < 0) return base::Error(os_error_text(fork_errno));
  return pid;
}

// The child's errno when it could not run the program (it wrote it before ending); 0 once
// exec closed the pipe.
int read_exec_failure(int fd) {
  int child_errno = 0;
  ssize_t r;
  do {
    r = ::read(fd, &child_errno, sizeof child_errno);
  } while (r < 0 && errno == EINTR);
  return r == static_cast<ssize_t>(sizeof child_errno) ? child_errno : 0;
}

void set_nonblock_cloexec(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

struct ChildProcess::Impl {
  int pid = -1;
  std::shared_ptr<ExitSlot> slot;
  int out_fd = -1, err_fd = -1, in_fd = -1;
  int wake_r = -1, wake_w = -1;
  std::unique_ptr<MessagePipe> message_pipe;
  OutputCallback on_out, on_err;
  std::thread io;

  std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  std::string in_buf;
  bool in_close_requested = false;
  bool in_closed = false;
  bool stop_reading = false;
  bool io_done = false;
  bool group_registered = false;

  void wake() {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake_w, &c, 1);
  }

  void close_stdin_now() {
    ::close(in_fd);
    in_fd = -1;
    in_closed = true;
    in_buf.clear();
  }

  // Reads one ready output pipe until it would block; closes it at its end.
  void drain(const pollfd& p, int& fd, OutputCallback& cb, char* buf, size_t size) {
    if (!p.revents) return;
    while (true) {
      ssize_t k = ::read(fd, buf, size);
      if (k > 0) {
        if (cb) cb(std::string_view(buf, static_cast<size_t>(k)));
        if (static_cast<size_t>(k) < size) return;
        continue;
      }
      if (k < 0 && (errno == EAGAIN || errno == EINTR)) return;
      std::lock_guard lk(mu);
      ::close(fd);
      fd = -1;
      cv.notify_all();
      return;
    }
  }

  // Writes what is queued for stdin as far as the pipe takes it.
  void feed_stdin(const pollfd& p) {
    std::lock_guard lk(mu);
    if (p.revents & (POLLERR | POLLHUP)) {
      close_stdin_now();
      return;
    }
    ssize_t k = ::write(in_fd, in_buf.data(), std::min<size_t>(in_buf.size(), 65536));
    if (k > 0)
      in_buf.erase(0, static_cast<size_t>(k));
    else if (k < 0 && errno != EAGAIN && errno != EINTR)
      close_stdin_now();
  }

  void io_loop() {
    char buf[8192];
    while (true) {
      pollfd fds[4];
      int n = 0;
      int idx_out = -1, idx_err = -1, idx_in = -1;
      fds[n++] = {wake_r, POLLIN, 0};
      {
        std::lock_guard lk(mu);
        if (stop_reading) break;
        if (out_fd >= 0) {
          idx_out = n;
          fds[n++] = {out_fd, POLLIN, 0};
        }
        if (err_fd >= 0) {
          idx_err = n;
          fds[n++] = {err_fd, POLLIN, 0};
        }
        if (in_fd >= 0 && !in_buf.empty()) {
          idx_in = n;
          fds[n++] = {in_fd, POLLOUT, 0};
        } else if (in_fd >= 0 && in_close_requested) {
          ::close(in_fd);
          in_fd = -1;
          in_closed = true;
        }
        if (out_fd < 0 && err_fd < 0 && in_fd < 0) break;
      }
      int r = ::poll(fds, n, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents) {
        char d[64];
        while (::read(wake_r, d, sizeof d) > 0) {
        }
      }
      if (idx_out >= 0) drain(fds[idx_out], out_fd, on_out, buf, sizeof buf);
      if (idx_err >= 0) drain(fds[idx_err], err_fd, on_err, buf, sizeof buf);
      if (idx_in >= 0 && fds[idx_in].revents) feed_stdin(fds[idx_in]);
    }
    std::lock_guard lk(mu);
    io_done = true;
    cv.notify_all();
  }

  void stop_io() {
    {
      std::lock_guard lk(mu);
      stop_reading = true;
    }
    wake();
    if (io.joinable()) io.join();
    std::lock_guard lk(mu);
    for (int* fd : {&out_fd, &err_fd, &in_fd})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const ProcessSpec& spec,
                                                                OutputCallback on_stdout,
                                                                OutputCallback on_stderr) {
  ignore_sigpipe();
  if (spec.argv.empty()) return base::Error("empty command");
  auto program = find_program(spec.argv[0]);
  if (!program) return base::Error(os_error_text(ENOENT));
  ExecPlan plan = exec_plan(spec, *program);
  SpawnFds fds;
  KV_TRY_VOID(make_spawn_fds(fds, spec.stdin_pipe, spec.message_pipes));

  auto impl = std::make_unique<Impl>();
  impl->slot = std::make_shared<ExitSlot>();
  auto pid = fork_child(plan, fds, impl->slot);
  fds.close_child_ends();
  if (!pid.ok()) return std::move(pid).error();
  int child_errno = read_exec_failure(fds.exec[0]);

  impl->pid = *pid;
  impl->group_registered = true;
  impl->out_fd = std::exchange(fds.out[0], -1);
  impl->err_fd = std::exchange(fds.err[0], -1);
  impl->in_fd = std::exchange(fds.in[1], -1);
  impl->wake_r = std::exchange(fds.wake[0], -1);
  impl->wake_w = std::exchange(fds.wake[1], -1);
  if (spec.message_pipes)
    impl->message_pipe =
        make_message_pipe(std::exchange(fds.to_child[1], -1), std::exchange(fds.from_child[0], -1));
  for (int fd : {impl->out_fd, impl->err_fd, impl->in_fd})
    if (fd >= 0) set_nonblock_cloexec(fd);
  impl->on_out = std::move(on_stdout);
  impl->on_err = std::move(on_stderr);

  std::unique_ptr<ChildProcess> child(new ChildProcess(std::move(impl)));
  if (child_errno) {
    // The child is gone; report the system's reason.
    child->wait();
    return base::Error(os_error_text(child_errno));
  }
  Impl* raw = child->impl_.get();
  raw->io = std::thread([raw] { raw->io_loop(); });
  return child;
}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  if (!impl_->slot->done) kill_group();
  // Members of the group may outlive the leader; the owner is ending, so they end too.
  if (impl_->group_registered) {
    ::kill(-impl_->pid, SIGKILL);
    unregister_group(impl_->pid);
  }
  if (impl_->io.joinable()) {
    // Give the readers a moment to see the pipes close, then stop them.
    wait_output_closed(std::chrono::milliseconds(200));
  }
  impl_->stop_io();
  wait();
  if (impl_->wake_r >= 0) ::close(impl_->wake_r);
  if (impl_->wake_w >= 0) ::close(impl_->wake_w);
}

int ChildProcess::pid() const {
  return impl_->pid;
}

bool ChildProcess::write_stdin(std::string_view data) {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->in_fd < 0 || impl_->in_close_requested) return false;
    impl_->in_buf.append(data);
  }
  impl_->wake();
  return true;
}

void ChildProcess::close_stdin() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->in_close_requested = true;
  }
  impl_->wake();
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  return reaper().wait(*impl_->slot, limit);
}

ExitStatus ChildProcess::wait() {
  return *reaper().wait(*impl_->slot, std::nullopt);
}

std::optional<ExitStatus> ChildProcess::try_status() {
  auto& rp = reaper();
  std::lock_guard lk(rp.mu);
  if (!impl_->slot->done) return std::nullopt;
  return impl_->slot->status;
}

bool ChildProcess::wait_output_closed(std::chrono::milliseconds limit, bool keep_reading) {
  std::unique_lock lk(impl_->mu);
  bool closed = impl_->cv.wait_for(
      lk, limit, [&] { return impl_->io_done || (impl_->out_fd < 0 && impl_->err_fd < 0); });
  if (closed) return true;
  if (keep_reading) return false;
  lk.unlock();
  impl_->stop_io();
  return false;
}

std::unique_ptr<MessagePipe> ChildProcess::take_message_pipe() {
  return std::move(impl_->message_pipe);
}

void ChildProcess::kill_group() {
  if (impl_->pid > 0) ::kill(-impl_->pid, SIGKILL);
}

bool ended_by_group_kill(const ExitStatus& status) {
  return status.signal == SIGKILL;
}

}  // namespace kavrin::platform
