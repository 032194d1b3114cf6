#include "platform/child_supervision.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/recorded_fork.h"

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

// ---- spawner: one long-lived thread runs every fork ----
struct Spawner {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool started = false;

  void submit(std::function<void()> fn) {
    std::lock_guard lk(mu);
    if (!started) {
      started = true;
      std::thread([this] { run(); }).detach();
    }
    jobs.push_back(std::move(fn));
    cv.notify_one();
  }

  [[noreturn]] void run() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return !jobs.empty(); });
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
};

Spawner& spawner() {
  static Spawner* s = new Spawner;  // lives for the whole process
  return *s;
}

ExitStatus exit_status_of(int wait_status) {
  ExitStatus es;
  if (WIFEXITED(wait_status)) {
    es.code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    es.signal = WTERMSIG(wait_status);
  }
  return es;
}

}  // namespace

void Reaper::watch(int pid, std::shared_ptr<ExitSlot> slot) {
  slots[pid] = std::move(slot);
  if (!started) {
    started = true;
    std::thread([this] { run(); }).detach();
  }
  spawned.notify_all();
}

std::optional<ExitStatus> Reaper::wait(const ExitSlot& slot,
                                       std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lk(mu);
  auto done = [&] { return slot.done; };
  if (!limit) {
    cv.wait(lk, done);
  } else if (!cv.wait_for(lk, *limit, done)) {
    return std::nullopt;
  }
  return slot.status;
}

void Reaper::run() {
  while (true) {
    int st = 0;
    pid_t pid = ::waitpid(-1, &st, 0);
    if (pid > 0) {
      std::lock_guard lk(mu);
      // Orphans adopted as subreaper have no slot: they are simply reaped.
      auto it = slots.find(pid);
      if (it == slots.end()) continue;
      it->second->status = exit_status_of(st);
      it->second->done = true;
      slots.erase(it);
      cv.notify_all();
      continue;
    }
    if (errno == EINTR) continue;
    // No children: wait until one is spawned (or poll for adopted orphans now and then).
    std::unique_lock lk(mu);
    spawned.wait_for(lk, std::chrono::milliseconds(500));
  }
}

Reaper& reaper() {
  static Reaper* r = new Reaper;  // lives for the whole process
  return *r;
}

void on_spawner_thread(const std::function<void()>& job) {
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  spawner().submit([&] {
    job();
    std::lock_guard lk(done_mu);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock lk(done_mu);
  done_cv.wait(lk, [&] { return done; });
}

void ensure_watchdog() {
  std::call_once(g_watchdog_once, start_watchdog);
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

namespace {

// For kernels before 5.11, which lack close_range's close-on-exec flag: the descriptors the
// process holds, read with raw system calls (no allocation after fork). False without /proc.
bool mark_listed_fds_from(int first) {
  int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(dirent64) char buf[4096];
  for (;;) {
    ssize_t n = ::getdents64(dir, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
      at += entry->d_reclen;
      int fd = 0;
      const char* c = entry->d_name;
      if (*c < '0' || *c > '9') continue;
      for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
      if (fd >= first && fd != dir) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ::close(dir);
  return true;
}

}  // namespace

void close_on_exec_from(int first) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0)
    return;
  if (mark_listed_fds_from(first)) return;
  rlimit lim{};
  int top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1u << 20))
                : 1 << 16;
  for (int fd = first; fd < top; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void kill_all_child_groups() {
  for (auto& slot : g_groups) {
    int pg = slot.load();
    if (pg > 0) ::kill(-pg, SIGKILL);
  }
}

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
  rp.watch(pid, slot);
  return {pid, 0, slot};
}

std::optional<ExitStatus> recorded_exit(const RecordedFork& fork, std::chrono::milliseconds limit) {
  auto* slot = static_cast<ExitSlot*>(fork.record.get());
  if (!slot) return std::nullopt;
  return reaper().wait(*slot, limit);
}

}  // namespace kavrin::platform
