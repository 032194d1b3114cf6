// Another process racing a check against its use: two entries (a folder and a link to a folder
// elsewhere, say) exchanged again and again with renameat2(RENAME_EXCHANGE) on a thread of its
// own. Linux only.
#pragma once

#include <atomic>
#include <filesystem>
#include <thread>

namespace kavrin::test {

class EntryExchanger {
 public:
  // Starts exchanging `a` and `b`; returns once the first exchange happened (a missed wait
  // fails the test at once).
  EntryExchanger(std::filesystem::path a, std::filesystem::path b);
  EntryExchanger(const EntryExchanger&) = delete;
  EntryExchanger& operator=(const EntryExchanger&) = delete;
  ~EntryExchanger();

  // Stops and waits for the thread; the entries stay as the last exchange left them.
  void stop();
  int exchanges() const { return exchanges_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<int> exchanges_{0};
  std::thread thread_;
};

}  // namespace kavrin::test
