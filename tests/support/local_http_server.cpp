/*
 * Starts an httplib server on a loopback port the system picks and serves it on a background
 * thread. The constructor returns only once the server runs. Each GET is recorded under the mutex
 * (method, raw target, headers) before the test's handler answers it. The destructor stops and
 * joins the thread, and requests() returns a copy of the record.
 */
#include "support/local_http_server.h"

#include <chrono>

namespace kavrin::test {

LocalHttpServer::LocalHttpServer(Handler handler) {
  svr_.Get(".*", [this, handler](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lk(mu_);
      RecordedRequest r;
      r.method = req.method;
      r.path = req.target;
      for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
      recorded_.push_back(std::move(r));
    }
    handler(req, res);
  });
  svr_.set_keep_alive_max_count(1);
  port_ = svr_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { svr_.listen_after_bind(); });
  while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
  svr_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string LocalHttpServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> LocalHttpServer::requests() const {
  std::lock_guard lk(mu_);
  return recorded_;
}

}  // namespace kavrin::test
