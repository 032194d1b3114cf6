/*
 * Holds bounded waits that fail the test and throw WaitMissed when time runs out, and probes of
 * threads and processes read from Linux /proc, with fallbacks elsewhere. It also holds a
 * self-removing temp directory and environment setters, including a scope guard that restores the
 * old value. wait_until polls, while finish_within blocks on a condition variable fed by a worker
 * thread.
 */
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#ifdef __linux__
#include <signal.h>
#include <unistd.h>
#endif
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"

namespace kavrin::test {

void wait_until(const std::function<bool()>& fact, const std::string& what,
                std::chrono::milliseconds limit, const std::function<std::string()>& last) {
  // The deadline is fixed before the first check. With the 30 s default, the loop sleeps about 600
  // times for 50 ms each.
  auto until = std::chrono::steady_clock::now() + limit;
  while (!fact()) {
    if (std::chrono::steady_clock::now() > until) {
      std::string message = "waited " + std::to_string(limit.count()) + " ms for " + what;
      // ADD_FAILURE records the failure without returning, so the throw is what stops the caller.
      // last() is called only on a miss.
      ADD_FAILURE() << message << (last ? "\n" + last() : std::string());
      throw WaitMissed(message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::jthread act_when(std::function<bool()> fact, std::function<void()> act, std::string what,
                      std::chrono::milliseconds limit) {
  return std::jthread(
      [fact = std::move(fact), act = std::move(act), what = std::move(what), limit] {
        try {
          wait_until(fact, what, limit);
        } catch (const WaitMissed&) {
          // Already a failure of the test; acting anyway lets the product return.
        }
        act();
      });
}

void finish_within(const std::function<void()>& work, const std::string& what,
                   std::chrono::milliseconds limit, const std::function<void()>& unstick) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // The worker uses this frame's locals by reference, so every path below joins it before
  // returning or throwing.
  std::thread worker([&] {
    work();
    std::lock_guard lk(mu);
    // done is set under the mutex, so the predicate in wait_for cannot miss the notification.
    done = true;
    cv.notify_all();
  });
  bool in_time;
  {
    std::unique_lock lk(mu);
    in_time = cv.wait_for(lk, limit, [&] { return done; });
  }
  if (!in_time) {
    std::string message = "waited " + std::to_string(limit.count()) + " ms for " + what;
    ADD_FAILURE() << message;
    // unstick runs before the join because the worker cannot be left behind while it uses this
    // frame's locals.
    unstick();
    worker.join();
    throw WaitMissed(message);
  }
  worker.join();
}

long current_thread_id() {
#ifdef __linux__
  return static_cast<long>(::gettid());
#else
  return 0;
#endif
}

bool thread_waiting(long id) {
#ifdef __linux__
  // A stat line reads "pid (name) state ...". For "12 (a) b) S 1" the last ')' is the one after b,
  // and two characters later stands 'S', the sleeping state.
  std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');  // the name may hold blanks and parentheses
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
#else
  (void)id;
  return true;
#endif
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  // Up to 100 names from two random numbers each. create_directory fails on an existing name, so
  // success means a new directory, and 100 failures abort.
  for (int i = 0; i < 100; ++i) {
    auto p = base / ("kavrin-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      // canonical resolves links in the temp path, so path_ and every path built from it hold the
      // resolved form.
      path_ = std::filesystem::canonical(p);
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& rel, const std::string& content) const {
  auto p = *this / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p;
}

std::string TempDir::read(const std::string& rel) const {
  return read_file(*this / rel);
}

size_t count_of(std::string_view text, std::string_view needle) {
  size_t n = 0;
  // Each search resumes after the whole match, so "aa" in "aaaa" counts 2, not 3.
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

std::string read_file(const std::filesystem::path& p) {
  // A file that cannot be opened yields an empty string.
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void set_env_var(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // _putenv_s with an empty value removes the variable, so nullopt unsets it here too.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The prior value is read before the change. The destructor writes it back, or unsets the
  // variable when it was absent.
  old_ = platform::env_var(name_);
  set_env_var(name_, value);
}
EnvGuard::~EnvGuard() {
  set_env_var(name_, old_);
}

std::filesystem::path bin_dir() {
  if (const char* d = std::getenv("KAVRIN_BIN_DIR")) return d;
  return KAVRIN_BIN_DIR_FALLBACK;
}

std::string proc_file(int pid, const char* name) {
  auto r = platform::read_file("/proc/" + std::to_string(pid) + "/" + name);
  return r.ok() ? std::move(r).value() : std::string();
}

uint64_t peak_rss_kib(int pid) {
  std::string status = proc_file(pid, "status");
  size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return 0;
  // 6 is the length of "VmHWM:". strtoull skips the blanks after it and stops at the unit, so
  // "VmHWM:   2048 kB" gives 2048.
  return std::strtoull(status.c_str() + at + 6, nullptr, 10);
}

bool process_running(int pid) {
  std::string stat = proc_file(pid, "stat");
  size_t close = stat.rfind(')');
  // An empty or cut stat (the process is gone) counts as not running, and so does state 'Z'.
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

std::vector<int> processes_with(const std::string& marker) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names under /proc are processes, so entries such as "self" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::atoi(name.c_str());
    if (proc_file(pid, "cmdline").find(marker) != std::string::npos) found.push_back(pid);
  }
  return found;
}

bool group_running(int pgid) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) S ppid pgrp ...": the name may hold blanks and parentheses.
    std::string stat = proc_file(std::atoi(name.c_str()), "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.size() <= close + 2 || stat[close + 2] == 'Z') continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    // After the state come ppid and then pgrp, so "S 1 4321" reads 4321 as the group.
    if (fields >> state >> ppid >> pgrp && pgrp == pgid) return true;
  }
  return false;
}

void kill_group(int pgid) {
#ifdef __linux__
  ::kill(-pgid, SIGKILL);
#else
  (void)pgid;
#endif
}

std::string rule(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "─";
  return s;
}

std::filesystem::path source_dir() {
  if (const char* d = std::getenv("KAVRIN_SOURCE_DIR")) return d;
  return KAVRIN_SOURCE_DIR_FALLBACK;
}

}  // namespace kavrin::test
