// Small helpers shared by the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/path_text.h"

namespace kavrin::test {

// Thrown by a missed wait: the test stops at the step that missed, not at a later one.
struct WaitMissed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Polls `fact` until it holds, for at most `limit`. A miss fails the test at once: the failure
// names `what` was awaited and adds `last()` (the last screen, a file) when given.
void wait_until(const std::function<bool()>& fact, const std::string& what,
                std::chrono::milliseconds limit = std::chrono::seconds(30),
                const std::function<std::string()>& last = {});

// Runs `act` on a thread of its own once `fact` holds: a cancel that must come while the product
// is busy, not before it started. A missed wait fails the test naming `what` and still acts, so
// the product under test returns.
std::jthread act_when(std::function<bool()> fact, std::function<void()> act, std::string what,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs `work` on a thread of its own and waits for its end at most `limit`: the bound of a stop
// test, well below what the work would take unstopped. A miss fails the test naming `what`, then
// runs `unstick` (which must make `work` return: kill what it waits on), waits for `work` and
// throws WaitMissed.
void finish_within(const std::function<void()>& work, const std::string& what,
                   std::chrono::milliseconds limit, const std::function<void()>& unstick);

// The calling thread's id for `thread_waiting` (0 where threads cannot be looked at).
long current_thread_id();
// Whether the thread `id` of this process is asleep in the kernel (blocked in a read, a wait):
// the fact a cancel of a blocked call waits for. True where threads cannot be looked at.
bool thread_waiting(long id);

// A fresh directory under the system temp dir, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // `rel` is UTF-8 text (on Windows too).
  std::filesystem::path operator/(const std::string& rel) const {
    return path_ / base::path_from_text(rel);
  }
  // Writes a file (creating parents) and returns its path.
  std::filesystem::path write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) a variable of this process.
void set_env_var(const std::string& name, const std::optional<std::string>& value);

// Sets (or with nullopt unsets) an environment variable for the scope.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& p);
// A /proc file of process `pid` ("cmdline", "stat"); empty once the process is gone (reading
// the file of a process that ends meanwhile fails, and must not throw).
std::string proc_file(int pid, const char* name);
// Peak resident memory of process `pid` in KiB, from /proc; 0 when it cannot be read.
uint64_t peak_rss_kib(int pid);
// Whether process `pid` still runs (a zombie does not count).
bool process_running(int pid);
// Pids of the processes whose command line holds `marker`.
std::vector<int> processes_with(const std::string& marker);
// Whether a process of group `pgid` still runs (zombies do not count): what a stopped hook or
// command leaves behind.
bool group_running(int pgid);
// SIGKILL to process group `pgid` (nothing where there are no process groups).
void kill_group(int pgid);

// Whether `text` holds `part`.
inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
// How many times `needle` (not empty) occurs in `text`, side by side, never overlapping.
size_t count_of(std::string_view text, std::string_view needle);
// `n` horizontal box-drawing lines, as the cards draw their rules.
std::string rule(size_t n);
// Directory of the built executables and modules.
std::filesystem::path bin_dir();
std::filesystem::path source_dir();

}  // namespace kavrin::test
