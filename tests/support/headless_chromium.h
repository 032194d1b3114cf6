// Debian's chromium for the browser tests: on a free port of 127.0.0.1 (the browser picks it
// and writes it to its profile), with a profile of its own, headless unless a display is
// given. Its process group is killed when the object ends, so nothing is left behind.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/process.h"
#include "support/test_util.h"

namespace kavrin::test {

class Chromium {
 public:
  // `display` empty: headless. `url`: the page the first tab opens.
  explicit Chromium(const std::string& url = "about:blank", const std::string& display = "");
  ~Chromium();
  // 0 when the browser did not come up; `error()` says why.
  int port() const { return port_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& profile() const { return profile_.path(); }
  // Waits until a page target has this title (the first page has loaded).
  bool wait_for_title(const std::string& title,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  TempDir profile_;
  std::unique_ptr<platform::ChildProcess> child_;
  int port_ = 0;
  std::string error_;
};

bool chromium_installed();

}  // namespace kavrin::test
