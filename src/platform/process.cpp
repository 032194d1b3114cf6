#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/recorded_fork.h"

extern char** environ;

namespace kavrin::platform {

namespace {

// ---- live process groups, readable from a signal handler ----
constexpr size_t kMaxGroups = 4096;
std::atomic<int> g_groups[kMaxGroups];

// ---- watchdog: a forked process that outlives a kill -9 of Kavrin ----
// The parent-death signal reaches only direct children; a command's own children (the `sleep`
// of `bash -c`) would be re-parented and keep running. The watchdog reads group ids from a
// pipe (positive: registered, negative: gone) and, when the pipe reaches its end because
// Kavrin's write end closed however Kavrin ended, kills every group still registered.
std::atomic<int> g_watchdog_fd{-1};
std::once_flag g_watchdog_once;

[[noreturn]] void watchdog_main(int fd) {
  // Only async-signal-safe calls from here on: the fork copied one thread of many.
  // Named, so that tools looking at Kavrin's children can tell it from a started program.
  ::prctl(PR_SET_NAME, "kavrin-watchdog", 0, 0, 0);
  static int groups[kMaxGroups];
  for (int s : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGTSTP}) ::signal(s, SIG_IGN);
  int pending = 0;
  unsigned char buf[sizeof(int) * 256];
  size_t have = 0;
  while (true) {
    ssize_t n = ::read(fd, buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t used = 0;
    for (; used + sizeof(int) <= have; used += sizeof(int)) {
      std::memcpy(&pending, buf + used, sizeof(int));
      if (pending > 0) {
        for (int& g : groups)
          if (g == 0) {
            g = pending;
            break;
          }
      } else if (pending < 0) {
        for (int& g : groups)
          if (g == -pending) {
            g = 0;
            break;
          }
      }
    }
    std::memmove(buf, buf + used, have - used);
    have -= used;
  }
  for (int g : groups)
    if (g > 0) ::kill(-g, SIGKILL);
  ::_exit(0);
}

// Forks the watchdog on the spawner thread; without one the groups are still killed on every
// ordinary end, so a failure here only loses the kill -9 case.
void start_watchdog() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return;
  sigset_t block_all, before;
  sigfillset(&block_all);
  ::pthread_sigmask(SIG_SETMASK, &block_all, &before);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // out of reach of the terminal's Ctrl+C and of Kavrin's group kills
    for (int s : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
      ::signal(s, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int keep = ::fcntl(p[0], F_DUPFD, 3);
    if (keep < 0) ::_exit(0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0)
      for (int std_fd : {0, 1, 2}) ::dup2(null, std_fd);
    // Nothing of Kavrin's may stay open here: a pipe end held by the watchdog would keep a
    // reader waiting for its end.
    if (keep > 3) ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
    ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
    watchdog_main(keep);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(p[0]);
  if (pid < 0) {
    ::close(p[1]);
    return;
  }
  g_watchdog_fd.store(p[1]);
}

void tell_watchdog(int value) {
  int fd = g_watchdog_fd.load();
  if (fd < 0) return;
  // Four bytes to a pipe are written whole or not at all.
  [[maybe_unused]] auto n = ::write(fd, &value, sizeof value);
}

void register_group(int pgid) {
  tell_watchdog(pgid);
  for (auto& slot : g_groups) {
    int expected = 0;
    if (slot.compare_exchange_strong(expected, pgid)) return;
  }
}
void unregister_group(int pgid) {
  tell_watchdog(-pgid);
  for (auto& slot : g_groups) {
    int expected = pgid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

std::atomic<std::atomic<bool>*> g_interrupt_flag{nullptr};
std::atomic<std::atomic<bool>*> g_termination_flag{nullptr};

void fatal_signal_handler(int sig) {
  if (sig == SIGINT) {
    if (auto* f = g_interrupt_flag.load()) {
      f->store(true);
      return;
    }
  }
  if (sig == SIGTERM || sig == SIGHUP) {
    auto* f = g_termination_flag.load();
    if (f && !f->exchange(true)) {
      // Whatever honours Ctrl+C (a turn, a shell line, a status line) stops as well.
      if (auto* i = g_interrupt_flag.load()) i->store(true);
      return;
    }
  }
  kill_all_child_groups();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// ---- reaper: the only waitpid caller ----
struct ExitSlot {
  bool done = false;
  ExitStatus status;
};

struct Reaper {
  std::mutex mu;
  std::condition_variable cv;       // statuses recorded
  std::condition_variable spawned;  // a child was started
  std::map<int, std::shared_ptr<ExitSlot>> slots;
  bool started = false;

  void ensure_started() {
    // mu held by caller
    if (started) return;
    started = true;
    std::thread([this] { run(); }).detach();
  }

  void run() {
    while (true) {
      int st = 0;
      pid_t pid = ::waitpid(-1, &st, 0);
      if (pid > 0) {
        std::lock_guard lk(mu);
        auto it = slots.find(pid);
        if (it != slots.end()) {
          ExitStatus es;
          if (WIFEXITED(st)) {
            es.code = WEXITSTATUS(st);
          } else if (WIFSIGNALED(st)) {
            es.signal = WTERMSIG(st);
          }
          it->second->status = es;
          it->second->done = true;
          slots.erase(it);
          cv.notify_all();
        }
        continue;  // orphans adopted as subreaper are simply reaped
      }
      if (errno == EINTR) continue;
      // No children: wait until one is spawned (or poll for adopted orphans now and then).
      std::unique_lock lk(mu);
      spawned.wait_for(lk, std::chrono::milliseconds(500));
    }
  }
};

Reaper& reaper() {
  static Reaper* r = new Reaper;  // lives for the whole process
  return *r;
}

// ---- spawner: one long-lived thread forks every child, so the parent-death signal
// (bound to the forking thread) fires only when Kavrin itself dies ----
struct SpawnRequest {
  std::function<void()> fn;
};
struct Spawner {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool started = false;
  void submit(std::function<void()> fn) {
    std::lock_guard lk(mu);
    if (!started) {
      started = true;
      std::thread([this] {
        while (true) {
          std::function<void()> job;
          {
            std::unique_lock lk2(mu);
            cv.wait(lk2, [&] { return !jobs.empty(); });
            job = std::move(jobs.front());
            jobs.pop_front();
          }
          job();
        }
      }).detach();
    }
    jobs.push_back(std::move(fn));
    cv.notify_one();
  }
};
Spawner& spawner() {
  static Spawner* s = new Spawner;
  return *s;
}

void set_nonblock_cloexec(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::once_flag g_sigpipe_once;
void ensure_sigpipe_ignored() {
  std::call_once(g_sigpipe_once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

void kill_all_child_groups() {
  for (auto& slot : g_groups) {
    int pg = slot.load();
    if (pg > 0) ::kill(-pg, SIGKILL);
  }
}

void set_interrupt_flag(std::atomic<bool>* flag) {
  g_interrupt_flag.store(flag);
}

void set_termination_flag(std::atomic<bool>* flag) {
  g_termination_flag.store(flag);
  // Without restarting, a blocking read returns EINTR and its caller sees the flag.
  struct sigaction sa {};
  sa.sa_handler = fatal_signal_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flag ? 0 : SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
}

bool termination_requested() {
  auto* f = g_termination_flag.load();
  return f && f->load();
}

void init_process() {
  ensure_sigpipe_ignored();
  // Past a file-size limit a write fails with EFBIG, reported like a full disk, instead of
  // killing the process in the middle of a save.
  ::signal(SIGXFSZ, SIG_IGN);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct sigaction sa {};
  sa.sa_handler = fatal_signal_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  std::atexit([] { kill_all_child_groups(); });
}

struct ChildProcess::Impl {
  int pid = -1;
  std::shared_ptr<ExitSlot> slot;
  int out_fd = -1, err_fd = -1, in_fd = -1;
  int wake_r = -1, wake_w = -1;
  OutputCallback on_out, on_err;
  std::thread io;

  std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  std::string in_buf;
  bool in_close_requested = false;
  bool in_closed = false;
  bool out_open = true, err_open = true;
  bool stop_reading = false;
  bool io_done = false;
  bool group_registered = false;

  void wake() {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake_w, &c, 1);
  }

  void io_loop() {
    char buf[8192];
    while (true) {
      struct pollfd fds[4];
      int n = 0;
      int idx_out = -1, idx_err = -1, idx_in = -1;
      fds[n] = {wake_r, POLLIN, 0};
      n++;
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
        if (in_fd >= 0) {
          if (!in_buf.empty()) {
            idx_in = n;
            fds[n++] = {in_fd, POLLOUT, 0};
          } else if (in_close_requested) {
            ::close(in_fd);
            in_fd = -1;
            in_closed = true;
          }
        }
        if (out_fd < 0 && err_fd < 0 && in_fd < 0) break;
        if (out_fd < 0 && err_fd < 0 && idx_in < 0) {
          // Only an idle stdin left: nothing to read, keep waiting for writes or stop.
        }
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
      auto drain = [&](int idx, int& fd, OutputCallback& cb) {
        if (idx < 0 || !fds[idx].revents) return;
        while (true) {
          ssize_t k = ::read(fd, buf, sizeof buf);
          if (k > 0) {
            if (cb) cb(std::string_view(buf, static_cast<size_t>(k)));
            if (static_cast<size_t>(k) < sizeof buf) break;
            continue;
          }
          if (k < 0 && (errno == EAGAIN || errno == EINTR)) break;
          std::lock_guard lk(mu);
          ::close(fd);
          fd = -1;
          cv.notify_all();
          break;
        }
      };
      drain(idx_out, out_fd, on_out);
      drain(idx_err, err_fd, on_err);
      if (idx_in >= 0 && fds[idx_in].revents) {
        std::lock_guard lk(mu);
        if (fds[idx_in].revents & (POLLERR | POLLHUP)) {
          ::close(in_fd);
          in_fd = -1;
          in_closed = true;
          in_buf.clear();
        } else {
          ssize_t k = ::write(in_fd, in_buf.data(), std::min<size_t>(in_buf.size(), 65536));
          if (k > 0) {
            in_buf.erase(0, static_cast<size_t>(k));
          } else if (k < 0 && errno != EAGAIN && errno != EINTR) {
            ::close(in_fd);
            in_fd = -1;
            in_closed = true;
            in_buf.clear();
          }
        }
      }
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
  ensure_sigpipe_ignored();
  if (spec.argv.empty()) return base::Error("empty command");
  auto prog = find_program(spec.argv[0]);
  if (!prog) return base::Error(os_error_text(ENOENT));

  // Everything the child needs is prepared before fork: it only calls async-signal-safe
  // functions.
  std::vector<std::string> env_store;
  {
    std::map<std::string, std::string> env;
    std::vector<std::string> order;
    if (!spec.clear_env) {
      for (char** e = environ; e && *e; ++e) {
        std::string kv(*e);
        size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        std::string k = kv.substr(0, eq);
        if (!spec.inherit_secrets &&
            std::find(std::begin(kSecretEnvNames), std::end(kSecretEnvNames), k) !=
                std::end(kSecretEnvNames))
          continue;
        if (!env.count(k)) order.push_back(k);
        env[k] = kv.substr(eq + 1);
      }
    }
    for (const auto& [k, v] : spec.env) {
      if (v) {
        if (!env.count(k)) order.push_back(k);
        env[k] = *v;
      } else {
        env.erase(k);
      }
    }
    for (const auto& k : order)
      if (auto it = env.find(k); it != env.end()) env_store.push_back(k + "=" + it->second);
  }
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store = spec.argv;
  std::vector<char*> argvp;
  for (auto& s : argv_store) argvp.push_back(s.data());
  argvp.push_back(nullptr);
  std::string prog_path = prog->string();
  std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

  int out_p[2] = {-1, -1}, err_p[2] = {-1, -1}, in_p[2] = {-1, -1}, exec_p[2] = {-1, -1},
      wake_p[2] = {-1, -1};
  int devnull = -1;
  {
    // Out of descriptors: fail cleanly rather than hand the child (or close) stray numbers.
    bool made = ::pipe2(out_p, O_CLOEXEC) == 0 && ::pipe2(err_p, O_CLOEXEC) == 0 &&
                ::pipe2(exec_p, O_CLOEXEC) == 0 && ::pipe2(wake_p, O_CLOEXEC | O_NONBLOCK) == 0 &&
                (!spec.stdin_pipe || ::pipe2(in_p, O_CLOEXEC) == 0) &&
                (devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;
    if (!made) {
      int err = errno;
      for (int* p : {out_p, err_p, in_p, exec_p, wake_p})
        for (int i : {0, 1})
          if (p[i] >= 0) ::close(p[i]);
      return base::Error(os_error_text(err));
    }
  }

  auto impl = std::make_unique<Impl>();
  impl->slot = std::make_shared<ExitSlot>();
  auto& rp = reaper();

  pid_t parent = ::getpid();
  pid_t pid = -1;
  int fork_errno = 0;
  {
    std::mutex done_mu;
    std::condition_variable done_cv;
    bool done = false;
    spawner().submit([&] {
      std::call_once(g_watchdog_once, start_watchdog);
      std::lock_guard rlk(rp.mu);  // the reaper records this pid only after it is registered
      // Signals stay blocked across the fork: Kavrin's handlers (which kill every child
      // group) must never run in the new child before it has put back the defaults.
      sigset_t block_all, before;
      sigfillset(&block_all);
      ::pthread_sigmask(SIG_SETMASK, &block_all, &before);
      pid = ::fork();
      if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        // Signals are still blocked here, so taking the terminal raises no SIGTTOU.
        if (spec.at_terminal && ::isatty(0)) ::tcsetpgrp(0, ::getpid());
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXFSZ})
          ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!spec.at_terminal) {
          int in_fd = spec.stdin_pipe ? in_p[0] : devnull;
          ::dup2(in_fd, 0);
          ::dup2(out_p[1], 1);
          ::dup2(err_p[1], 2);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
          int e = errno;
          [[maybe_unused]] auto w = ::write(exec_p[1], &e, sizeof e);
          ::_exit(127);
        }
        ::execve(prog_path.c_str(), argvp.data(), envp.data());
        int e = errno;
        [[maybe_unused]] auto w = ::write(exec_p[1], &e, sizeof e);
        ::_exit(127);
      }
      int fork_error = errno;
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      errno = fork_error;
      if (pid > 0) {
        ::setpgid(pid, pid);
        rp.slots[pid] = impl->slot;
        register_group(pid);
        rp.ensure_started();
        rp.spawned.notify_all();
      } else {
        fork_errno = errno;
      }
      std::lock_guard lk(done_mu);
      done = true;
      done_cv.notify_all();
    });
    std::unique_lock lk(done_mu);
    done_cv.wait(lk, [&] { return done; });
  }
  ::close(out_p[1]);
  ::close(err_p[1]);
  ::close(exec_p[1]);
  if (devnull >= 0) ::close(devnull);
  if (in_p[0] >= 0) ::close(in_p[0]);
  if (pid < 0) {
    for (int fd : {out_p[0], err_p[0], exec_p[0], wake_p[0], wake_p[1], in_p[1]})
      if (fd >= 0) ::close(fd);
    return base::Error(os_error_text(fork_errno));
  }
  int child_errno = 0;
  ssize_t r;
  do {
    r = ::read(exec_p[0], &child_errno, sizeof child_errno);
  } while (r < 0 && errno == EINTR);
  ::close(exec_p[0]);

  impl->pid = pid;
  impl->out_fd = out_p[0];
  impl->err_fd = err_p[0];
  impl->in_fd = in_p[1];
  impl->wake_r = wake_p[0];
  impl->wake_w = wake_p[1];
  set_nonblock_cloexec(impl->out_fd);
  set_nonblock_cloexec(impl->err_fd);
  if (impl->in_fd >= 0) set_nonblock_cloexec(impl->in_fd);
  impl->on_out = std::move(on_stdout);
  impl->on_err = std::move(on_stderr);
  impl->group_registered = true;

  std::unique_ptr<ChildProcess> child(new ChildProcess(std::move(impl)));
  if (r == static_cast<ssize_t>(sizeof child_errno)) {
    // exec failed: the child is gone; report the system's reason.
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
  auto& rp = reaper();
  std::unique_lock lk(rp.mu);
  if (!rp.cv.wait_for(lk, limit, [&] { return impl_->slot->done; })) return std::nullopt;
  return impl_->slot->status;
}

ExitStatus ChildProcess::wait() {
  auto& rp = reaper();
  std::unique_lock lk(rp.mu);
  rp.cv.wait(lk, [&] { return impl_->slot->done; });
  return impl_->slot->status;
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

void ChildProcess::kill_group() {
  if (impl_->pid > 0) ::kill(-impl_->pid, SIGKILL);
}

base::Result<RunOutcome> run_process(const ProcessSpec& spec_in, RunOptions options) {
  ProcessSpec spec = spec_in;
  spec.stdin_pipe = options.stdin_data.has_value();
  auto child_r = ChildProcess::spawn(spec, options.on_stdout, options.on_stderr);
  if (!child_r.ok()) return std::move(child_r).error();
  auto child = std::move(*child_r);
  if (options.stdin_data) {
    child->write_stdin(*options.stdin_data);
    child->close_stdin();
  }
  RunOutcome outcome;
  auto start = std::chrono::steady_clock::now();
  const auto tick = std::chrono::milliseconds(20);
  while (true) {
    auto step = tick;
    if (options.timeout) {
      auto left = *options.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start);
      if (left <= std::chrono::milliseconds(0)) {
        outcome.end = RunOutcome::End::TimedOut;
        break;
      }
      if (!options.cancelled)
        step = std::min(left, std::chrono::milliseconds(1000));
      else
        step = std::min(left, tick);
    } else if (!options.cancelled) {
      step = std::chrono::milliseconds(1000);
    }
    if (auto st = child->wait_for(step)) {
      outcome.status = *st;
      break;
    }
    if (options.cancelled && options.cancelled()) {
      outcome.end = RunOutcome::End::Cancelled;
      break;
    }
  }
  if (outcome.end != RunOutcome::End::Exited) {
    child->kill_group();
    outcome.status = child->wait();
  }
  outcome.output_cut = !child->wait_output_closed(options.drain_limit);
  return outcome;
}

base::Result<CapturedRun> run_capture(const ProcessSpec& spec,
                                      std::optional<std::chrono::milliseconds> timeout,
                                      std::optional<std::string> stdin_data) {
  CapturedRun run;
  RunOptions o;
  o.timeout = timeout;
  o.stdin_data = std::move(stdin_data);
  o.on_stdout = [&](std::string_view c) { run.out.append(c); };
  o.on_stderr = [&](std::string_view c) { run.err.append(c); };
  auto r = run_process(spec, std::move(o));
  if (!r.ok()) return std::move(r).error();
  run.outcome = *r;
  return run;
}

}  // namespace kavrin::platform

namespace kavrin::platform {

// A detached child is nobody's ChildProcess: the reaper records its end in a slot of its own.
RecordedFork fork_recorded(const std::function<void()>& in_child) {
  auto slot = std::make_shared<ExitSlot>();
  auto& rp = reaper();
  std::lock_guard lk(rp.mu);
  pid_t pid = ::fork();
  if (pid == 0) {
    in_child();
    ::_exit(127);
  }
  if (pid < 0) return {-1, errno, nullptr};
  rp.slots[pid] = slot;
  rp.ensure_started();
  rp.spawned.notify_all();
  return {pid, 0, slot};
}

std::optional<ExitStatus> recorded_exit(const RecordedFork& fork, std::chrono::milliseconds limit) {
  auto* slot = static_cast<ExitSlot*>(fork.record.get());
  if (!slot) return std::nullopt;
  auto& rp = reaper();
  std::unique_lock lk(rp.mu);
  if (!rp.cv.wait_for(lk, limit, [&] { return slot->done; })) return std::nullopt;
  return slot->status;
}

}  // namespace kavrin::platform
