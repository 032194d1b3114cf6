#include "tls_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/process.h"

namespace kavrin::test {

namespace {

// Through the product's runner: its reaper owns waitpid once any child has been started, so
// std::system would lose the status.
void run(const std::string& cmd) {
  platform::ProcessSpec spec;
  spec.argv = {"/bin/bash", "-c", cmd};
  auto r = platform::run_capture(spec, std::chrono::seconds(60));
  // A launch that fails and a nonzero exit both throw, so a missing openssl stops the fixture
  // rather than leaving a server with no certificate.
  if (!r.ok() || r->outcome.status.code_or_signal() != 0)
    throw std::runtime_error("command failed: " + cmd);
}

}  // namespace

TlsServer::TlsServer() {
  std::string d = dir_.path().string();
  run("cd '" + d +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kavrin-test-ca "
      "-keyout ca.key -out ca.pem"
      " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout srv.key -out srv.csr"
      " && printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
      " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile ext.cnf -out srv.pem");
  server_ = std::make_unique<httplib::SSLServer>((dir_.path() / "srv.pem").c_str(),
                                                 (dir_.path() / "srv.key").c_str());
  server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    // Counts every request, whether or not a route matches, and returns Unhandled so the normal
    // routes still answer.
    ++requests_;
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

void TlsServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TlsServer::~TlsServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kavrin::test
