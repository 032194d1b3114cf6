// Where rendered text goes: standard output or error, or a string (tests, captured output).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/terminal.h"

namespace kavrin::render {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual base::Result<void> write(std::string_view text) = 0;
  virtual base::Result<void> flush() = 0;
};

// Standard output or standard error of the process, through the platform writer.
class StdStreamSink final : public OutputSink {
 public:
  explicit StdStreamSink(platform::StdStream stream) : stream_(stream) {}
  base::Result<void> write(std::string_view text) override;
  base::Result<void> flush() override;

 private:
  platform::StdStream stream_;
};

// Collects everything written; counts the calls.
class StringSink final : public OutputSink {
 public:
  base::Result<void> write(std::string_view t) override {
    text_.append(t);
    ++writes_;
    return {};
  }
  base::Result<void> flush() override {
    ++flushes_;
    return {};
  }
  const std::string& text() const { return text_; }
  std::string take() { return std::exchange(text_, {}); }
  size_t writes() const { return writes_; }
  size_t flushes() const { return flushes_; }

 private:
  std::string text_;
  size_t writes_ = 0;
  size_t flushes_ = 0;
};

StdStreamSink& stdout_sink();
StdStreamSink& stderr_sink();

}  // namespace kavrin::render
