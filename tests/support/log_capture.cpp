/*
 * Swaps the process logger for one whose route appends each line to a mutex-guarded list, reached
 * through a shared pointer that the route also holds. The destructor puts back the configuration
 * that install_logger returned. lines, contains and clear work on that list under the same mutex.
 */
#include "support/log_capture.h"

#include <mutex>

namespace kavrin::test {

struct LogCapture::Kept {
  mutable std::mutex mu;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : kept_(std::make_shared<Kept>()) {
  base::LoggerConfig config;
  config.filter = base::LogFilter::single(base::LogLevel::Trace);
  config.color = false;
  config.route = base::LogRoute{[kept = kept_](std::string_view line) {
                                  // A trailing newline, when present, is dropped, so stored lines
                                  // compare as bare text.
                                  if (line.ends_with('\n')) line.remove_suffix(1);
                                  std::lock_guard lk(kept->mu);
                                  kept->lines.emplace_back(line);
                                },
                                nullptr, base::LogLevel::Off};
  before_ = base::install_logger(config);
}

LogCapture::~LogCapture() {
  base::install_logger(before_);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lk(kept_->mu);
  return kept_->lines;
}

// Searches a copy taken through lines(), so no lock is held during the search.
bool LogCapture::contains(std::string_view needle) const {
  for (const auto& line : lines())
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard lk(kept_->mu);
  kept_->lines.clear();
}

}  // namespace kavrin::test
