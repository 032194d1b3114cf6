// A private X server for one test: Xvfb on the first free display (1280x800, 24 bits) with
// openbox as window manager, both stopped when the object ends; and the X clients of the tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_util.h"

namespace kavrin::test {

class XServer {
 public:
  XServer();
  ~XServer();
  // Empty when the server or the window manager did not come up; `error()` says why.
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }
  // Runs an X utility (xprop, xdotool) against this display; its stdout.
  std::string run_tool(const std::vector<std::string>& argv) const;

 private:
  std::unique_ptr<platform::ChildProcess> xvfb_;
  std::unique_ptr<platform::ChildProcess> wm_;
  TempDir state_;  // the window manager's "started" mark
  std::string display_;
  std::string error_;
};

// One of our X clients (x_fixture, x_recorder), with its stdout lines.
class XClient {
 public:
  XClient(const XServer& x, const std::string& program, const std::vector<std::string>& args);
  // Waits for a stdout line starting with `prefix`; the line or "" after `limit`.
  std::string wait_line(const std::string& prefix,
                        std::chrono::milliseconds limit = std::chrono::seconds(60));
  int pid() const;
  bool running();

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  std::mutex mu_;
  std::string out_;
};

// Polls `check` every 50 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& check,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kavrin::test
