// The `cdp` module: the network side of the DevTools connection over Boost.Beast. Every
// operation runs on an io_context of its own, driven from the calling thread up to a deadline,
// so nothing here starts a thread and nothing waits without a limit.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>

#include "desktop/cdp_api.h"
#include "platform/module_entry.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using kavrin::desktop::HttpReply;
using kavrin::desktop::WsFrame;

// Runs handlers until `done` holds or the deadline passes; false on the deadline.
template <class Done>
bool run_until(net::io_context& ioc, Done&& done, Clock::time_point deadline) {
  // The flag is checked before the clock, so a step that has already finished counts as done even
  // when the deadline has passed.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    // run_one_until leaves the context stopped once it runs out of work, and a stopped context
    // runs no handlers until it is restarted.
    if (ioc.stopped()) ioc.restart();
    ioc.run_one_until(deadline);
  }
  return true;
}

std::string timed_out(std::chrono::milliseconds limit) {
  return "timed out after " + std::to_string(limit.count()) + " ms";
}

// Runs the pending step (its handler sets `done`) to its end or the deadline; at the deadline
// `stop` cancels it and its handler, which refers to the caller's frame, runs before leaving.
// False on the deadline.
bool finish_step(net::io_context& ioc, const bool& done, Clock::time_point deadline,
                 const std::function<void()>& stop) {
  if (run_until(
          ioc, [&] { return done; }, deadline))
    return true;
  // The handler captures references to the caller's locals. It must run before the caller returns,
  // so the step is cancelled and then given up to one more second to deliver its aborted handler.
  stop();
  run_until(
      ioc, [&] { return done; }, Clock::now() + std::chrono::seconds(1));
  return false;
}

// Resolves and connects `socket` to host:port within the deadline.
bool connect_to(net::io_context& ioc, tcp::socket& socket, const std::string& host,
                const std::string& port, Clock::time_point deadline,
                std::chrono::milliseconds limit, std::string& error) {
  tcp::resolver resolver(ioc);
  bool done = false;
  beast::error_code ec;
  tcp::resolver::results_type results;
  resolver.async_resolve(host, port, [&](beast::error_code e, tcp::resolver::results_type r) {
    ec = e;
    results = std::move(r);
    done = true;
  });
  // False when the step failed.
  auto finish = [&](const std::function<void()>& stop) {
    if (!finish_step(ioc, done, deadline, stop)) {
      error = timed_out(limit);
      return false;
    }
    if (ec) {
      error = ec.message();
      return false;
    }
    return true;
  };
  if (!finish([&] { resolver.cancel(); })) return false;
  // The flag is reset before the connect step reuses it. Otherwise the finished resolve would end
  // the connect's wait at once.
  done = false;
  net::async_connect(socket, results, [&](beast::error_code e, const tcp::endpoint&) {
    ec = e;
    done = true;
  });
  // Closing the socket aborts the pending connect, so its handler runs with an error inside the
  // grace period.
  return finish([&] {
    beast::error_code ignored;
    socket.close(ignored);
  });
}

struct WsAddress {
  std::string host;
  std::string port = "80";
  std::string target = "/";
};

// ws://host[:port][/path]; IPv6 hosts in brackets.
bool parse_ws_url(const std::string& url, WsAddress& out, std::string& error) {
  const std::string scheme = "ws://";
  if (url.compare(0, scheme.size(), scheme) != 0) {
    error = "unsupported WebSocket address: " + url;
    return false;
  }
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  // With no slash the whole rest is the authority, and the target stays "/".
  if (slash != std::string::npos) out.target = rest.substr(slash);
  size_t colon = std::string::npos;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) {
      error = "bad WebSocket address: " + url;
      return false;
    }
    out.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') colon = close + 1;
  } else {
    // Without brackets the last colon splits host from port. With no colon, substr(0, npos) keeps
    // the whole authority as the host and the port stays "80".
    colon = authority.rfind(':');
    out.host = authority.substr(0, colon);
  }
  if (colon != std::string::npos) out.port = authority.substr(colon + 1);
  if (out.host.empty() || out.port.empty()) {
    error = "bad WebSocket address: " + url;
    return false;
  }
  return true;
}

class Connection final : public kavrin::desktop::WebSocketConnection {
 public:
  // ioc_ is declared before ws_, so it is constructed first and can be handed to the stream.
  Connection() : ws_(ioc_) {}
  ~Connection() override { close_socket(); }  // at once, without a close frame

  bool open(const std::string& url, std::chrono::milliseconds limit, std::string& error) {
    WsAddress a;
    if (!parse_ws_url(url, a, error)) return false;
    auto deadline = Clock::now() + limit;
    if (!connect_to(ioc_, ws_.next_layer(), a.host, a.port, deadline, limit, error)) return false;
    bool done = false;
    beast::error_code ec;
    // The Host header needs an IPv6 literal bracketed again, as in "[::1]:9222".
    std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
    ws_.async_handshake(host + ":" + a.port, a.target, [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    if (!finish_step(ioc_, done, deadline, [&] { close_socket(); })) {
      // A handshake cut off partway leaves the stream in no usable state, so later sends and reads
      // refuse at once.
      broken_ = true;
      error = timed_out(limit);
      return false;
    }
    if (ec) {
      error = ec.message();
      return false;
    }
    // Every later write goes out as a text frame.
    ws_.text(true);
    return true;
  }

  bool send_text(const std::string& text, std::chrono::milliseconds limit,
                 std::string& error) override {
    if (broken_) {
      error = "connection abandoned after a timed-out write";
      return false;
    }
    bool done = false;
    beast::error_code ec;
    ws_.async_write(net::buffer(text), [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    // A half-written frame leaves the stream unusable.
    if (!finish_step(ioc_, done, Clock::now() + limit, [&] { close_socket(); })) {
      broken_ = true;
      error = timed_out(limit);
      return false;
    }
    if (ec) {
      error = ec.message();
      return false;
    }
    return true;
  }

  WsFrame read(std::chrono::milliseconds limit) override {
    if (broken_) return {WsFrame::Kind::Failed, "connection abandoned after a timed-out write"};
    // A read that timed out stays outstanding. The next call waits on that same read instead of
    // starting a second read on the stream.
    if (!read_pending_) {
      read_pending_ = true;
      read_done_ = false;
      // The handler captures `this`, not the caller's frame, so it may safely complete during a
      // later call.
      ws_.async_read(buffer_, [this](beast::error_code e, size_t) {
        read_ec_ = e;
        read_done_ = true;
      });
    }
    // On timeout the read is not cancelled. The same read is resumed by the next call.
    if (!run_until(
            ioc_, [&] { return read_done_; }, Clock::now() + limit))
      return {WsFrame::Kind::TimedOut, {}};
    read_pending_ = false;
    // A close frame, an end of stream or a reset peer all count as an orderly end, not a failure.
    if (read_ec_ == websocket::error::closed || read_ec_ == net::error::eof ||
        read_ec_ == net::error::connection_reset)
      return {WsFrame::Kind::Closed, {}};
    if (read_ec_) return {WsFrame::Kind::Failed, read_ec_.message()};
    WsFrame f{ws_.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary,
              beast::buffers_to_string(buffer_.data())};
    // The message is copied out first, then the buffer is emptied so the next message starts
    // empty.
    buffer_.consume(buffer_.size());
    return f;
  }

 private:
  void close_socket() {
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  // read_pending_, read_done_ and read_ec_ carry one read across calls. broken_ is set once a step
  // timed out and its socket was closed.
  bool read_pending_ = false;
  bool read_done_ = false;
  beast::error_code read_ec_;
  bool broken_ = false;
};

class Module final : public kavrin::desktop::CdpModule {
 public:
  bool probe(uint16_t port, std::chrono::milliseconds limit) override {
    // Each probe gets a context of its own, so nothing is shared with connections.
    net::io_context ioc;
    tcp::socket socket(ioc);
    bool done = false;
    beast::error_code ec;
    // Only the IPv4 loopback address is tried.
    socket.async_connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port),
                         [&](beast::error_code e) {
                           ec = e;
                           done = true;
                         });
    beast::error_code ignored;
    bool answered = finish_step(ioc, done, Clock::now() + limit, [&] { socket.close(ignored); });
    // The socket is closed again whether the connect succeeded, failed or timed out.
    socket.close(ignored);
    // True only when the connect finished in time without an error.
    return answered && !ec;
  }

  HttpReply http_get(const std::string& host, uint16_t port, const std::string& target,
                     std::chrono::milliseconds limit) override {
    HttpReply reply;
    // One deadline covers connect, write and read together, so the limit bounds the whole request.
    auto deadline = Clock::now() + limit;
    net::io_context ioc;
    tcp::socket socket(ioc);
    if (!connect_to(ioc, socket, host, std::to_string(port), deadline, limit, reply.error))
      return reply;
    // 11 requests HTTP/1.1.
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, host + ":" + std::to_string(port));
    // The reply is read to its end, and the socket is then closed here.
    req.set(http::field::connection, "close");
    bool done = false;
    beast::error_code ec;
    http::async_write(socket, req, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    beast::error_code ignored;
    // True when the request cannot go on.
    auto step_failed = [&] {
      if (!finish_step(ioc, done, deadline, [&] { socket.close(ignored); })) {
        reply.error = timed_out(limit);
        return true;
      }
      if (ec) {
        reply.error = ec.message();
        return true;
      }
      return false;
    };
    if (step_failed()) return reply;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // 64u << 20 is 67,108,864 bytes. A larger body makes the read fail with a parser error.
    parser.body_limit(64u << 20);
    done = false;
    http::async_read(socket, buffer, parser, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    if (step_failed()) return reply;
    // Any status, including 404 or 500, still yields ok = true. Only transport or parse errors
    // fail.
    reply.ok = true;
    reply.status = static_cast<int>(parser.get().result_int());
    reply.body = parser.release().body();
    socket.close(ignored);
    return reply;
  }

  std::unique_ptr<kavrin::desktop::WebSocketConnection> open_websocket(
      const std::string& url, std::chrono::milliseconds limit, std::string& error) override {
    auto c = std::make_unique<Connection>();
    // On failure `c` is destroyed here, and its destructor closes any socket already opened.
    if (!c->open(url, limit, error)) return nullptr;
    return c;
  }
};

}  // namespace

KAVRIN_MODULE_INTERFACE(cdp, kavrin::desktop::kCdpInterfaceVersion)

extern "C" KAVRIN_MODULE_EXPORT void* kavrin_module_cdp() {
  // A function-local static is built on first call and shared by every later call. It is converted
  // to CdpModule* before the void* conversion, so a caller casting back to CdpModule* gets the
  // right address.
  static Module module;
  return static_cast<kavrin::desktop::CdpModule*>(&module);
}
