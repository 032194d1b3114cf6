/*
 * Stands in for a browser's DevTools endpoint on a loopback port, served one connection at a time
 * by a thread of its own. Plain HTTP requests get the version or the page list, and an upgrade
 * request becomes a WebSocket session. Each text frame of that session is recorded, then answered
 * with whatever the test's Respond callback returns.
 */
#include "support/fake_devtools.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace kavrin::test {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using base::Json;

struct FakeDevtools::Net {
  boost::asio::io_context ioc;
  // Port 0 lets the system choose a free port, which the constructor reads back into port_.
  tcp::acceptor acceptor{ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
};

std::string devtools_page_list(const std::string& ws_url) {
  return Json::array({{{"type", "page"},
                       {"title", "T"},
                       {"url", "about:blank"},
                       {"webSocketDebuggerUrl", ws_url}}})
      .dump();
}

// Echoing the command's id lets the client match this result to the command it sent.
std::string devtools_reply(const Json& cmd, Json result) {
  return Json{{"id", cmd["id"]}, {"result", std::move(result)}}.dump();
}

#ifndef _WIN32
int FakeDevtools::listener_fd() const {
  return net_->acceptor.native_handle();
}
#endif

FakeDevtools::FakeDevtools(Respond respond)
    : respond_(std::move(respond)), net_(std::make_unique<Net>()) {
  port_ = net_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

FakeDevtools::~FakeDevtools() {
  // stop_ must be set before the poke connects, so that serve() sees it once accept returns with
  // the poke.
  stop_ = true;
  beast::error_code ec;
  tcp::socket poke(net_->ioc);
  poke.connect(net_->acceptor.local_endpoint(), ec);  // wakes the accept
  thread_.join();
}

std::string FakeDevtools::ws_url() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/1";
}

std::vector<std::string> FakeDevtools::frames() {
  std::lock_guard lk(mu_);
  return frames_;
}

void FakeDevtools::serve() {
  while (!stop_) {
    tcp::socket socket(net_->ioc);
    beast::error_code ec;
    net_->acceptor.accept(socket, ec);
    if (ec || stop_) return;
    // One port serves the target list and the WebSocket, as a browser's does.
    beast::flat_buffer head;
    beast::http::request<beast::http::string_body> req;
    beast::http::read(socket, head, req, ec);
    if (ec) continue;
    if (!websocket::is_upgrade(req)) {
      // The 11 is the HTTP version, 1.1.
      beast::http::response<beast::http::string_body> res{beast::http::status::ok, 11};
      // Only /json/version gets the version object; any other target gets the page list.
      res.body() = req.target() == "/json/version" ? R"({"Browser":"FakeDevtools/1"})"
                                                   : devtools_page_list(ws_url());
      res.prepare_payload();
      beast::http::write(socket, res, ec);
      continue;
    }
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(req, ec);
    while (!ec) {
      beast::flat_buffer buf;
      ws.read(buf, ec);
      if (ec) break;
      std::string text = beast::buffers_to_string(buf.data());
      {
        // frames() copies this vector from the test's thread, hence the lock.
        std::lock_guard lk(mu_);
        frames_.push_back(text);
      }
      // A callback may answer with no frame or with several, each written as its own frame.
      for (const auto& out : respond_(Json::parse(text))) ws.write(boost::asio::buffer(out), ec);
    }
  }
}

}  // namespace kavrin::test
