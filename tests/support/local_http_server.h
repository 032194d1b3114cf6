// A plain HTTP server on 127.0.0.1 for tests of outgoing requests (web tools, proxies): every
// GET goes to the handler; every request is recorded with its raw target (path and query) and
// headers. Stops when destroyed.
//
//   test::LocalHttpServer page([](const httplib::Request&, httplib::Response& res) {
//     res.set_content("<p>hi</p>", "text/html");
//   });
//   fetch(page.origin() + "/doc?x=1");
//   EXPECT_EQ(page.requests()[0].path, "/doc?x=1");
#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_model_server.h"

namespace kavrin::test {

class LocalHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit LocalHttpServer(Handler handler);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string origin() const;
  // `path` holds the raw request target.
  std::vector<RecordedRequest> requests() const;

 private:
  httplib::Server svr_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> recorded_;
  int port_ = 0;
};

}  // namespace kavrin::test
