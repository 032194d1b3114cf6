// An HTTPS server on 127.0.0.1 with a certificate from a throw-away CA that only the test
// trusts (through SSL_CERT_FILE, or wine's certificate store), for the clients that must speak
// TLS. The name is in the certificate as an address and as a DNS name (wine's WinHTTP matches
// only DNS names).
#pragma once

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/test_util.h"

namespace kavrin::test {

class TlsServer {
 public:
  TlsServer();
  ~TlsServer();
  httplib::Server& http() { return *server_; }
  // Starts listening (after the handlers are set).
  void start();
  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  int requests() const { return requests_.load(); }

 private:
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};

}  // namespace kavrin::test
