// A DevTools peer on 127.0.0.1 for the browser tool's tests: one port answers the version
// (/json/version), the target list (/json, one page whose WebSocket is on the same port) and
// the page's WebSocket, which records
// every frame and answers each command with the frames the test scripts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace kavrin::test {

// A /json list of one page target whose WebSocket is `ws_url`.
std::string devtools_page_list(const std::string& ws_url);

// The reply to `cmd` with its id and `result`.
std::string devtools_reply(const base::Json& cmd, base::Json result = base::Json::object());

class FakeDevtools {
 public:
  // The frames sent back for one command (none: the peer stays silent).
  using Respond = std::function<std::vector<std::string>(const base::Json& command)>;
  explicit FakeDevtools(Respond respond);
  ~FakeDevtools();
  FakeDevtools(const FakeDevtools&) = delete;
  FakeDevtools& operator=(const FakeDevtools&) = delete;

  int port() const { return port_; }
#ifndef _WIN32
  // The listening socket, for a test that hands it to a program on purpose.
  int listener_fd() const;
#endif
  std::string ws_url() const;
  std::vector<std::string> frames();

 private:
  struct Net;
  void serve();

  Respond respond_;
  std::unique_ptr<Net> net_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> frames_;
};

}  // namespace kavrin::test
