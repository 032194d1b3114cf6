// Log records of the code under test, kept for the test instead of written.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace kavrin::test {

// While alive, every record (every level passes the filter) is kept as its line without
// colour, and nothing reaches standard error; the logger in force before comes back after.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view needle) const;
  void clear();

 private:
  struct Kept;
  // Shared with the installed route: a record on its way while the capture ends stays safe.
  std::shared_ptr<Kept> kept_;
  base::LoggerConfig before_;
};

}  // namespace kavrin::test
