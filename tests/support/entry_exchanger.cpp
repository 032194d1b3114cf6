/*
 * A background thread swaps two filesystem entries with renameat2 in a loop, counting each
 * successful swap, until stop() sets the flag and joins the thread.
 */
#include "support/entry_exchanger.h"

#include <fcntl.h>
#include <stdio.h>

#include "support/test_util.h"

namespace kavrin::test {

EntryExchanger::EntryExchanger(std::filesystem::path a, std::filesystem::path b) {
  thread_ = std::thread([this, a = std::move(a), b = std::move(b)] {
    while (!done_)
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++exchanges_;
  });
  try {
    wait_until([this] { return exchanges_ > 0; }, "the first exchange");
  } catch (...) {
    stop();
    throw;
  }
}

EntryExchanger::~EntryExchanger() {
  stop();
}

void EntryExchanger::stop() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace kavrin::test
