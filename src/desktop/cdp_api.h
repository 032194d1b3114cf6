// The interface between the browser tool and the `cdp` module, which holds the network side of
// the DevTools connection (Boost.Beast: the port probe, the HTTP GET of the target list and the
// WebSocket), so that only runs that drive a browser pay for it. Only standard-library types
// cross the boundary; module and program are built together. Every call has a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kavrin::desktop {

struct HttpReply {
  bool ok = false;  // a response arrived (whatever its status)
  int status = 0;
  std::string body;
  std::string error;  // why no response arrived
};

struct WsFrame {
  // Oversized: a message over the connection's cap, skipped whole; the connection goes on.
  enum class Kind { Text, Binary, Closed, Failed, TimedOut, Oversized };
  Kind kind = Kind::Failed;
  std::string data;  // the message, the head of an Oversized one, or the error text of Failed
};

// One WebSocket connection, used by one thread. Control frames (ping, pong) are answered and
// skipped inside; reads return data messages, the end of the connection, an error or a timeout.
class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  // Sends one text message; false with `error` set when it could not be sent within `limit`.
  virtual bool send_text(const std::string& text, std::chrono::milliseconds limit,
                         std::string& error) = 0;
  // The next message, waiting at most `limit`. A read that timed out stays pending: the next
  // call goes on with it, so no part of a message is lost.
  virtual WsFrame read(std::chrono::milliseconds limit) = 0;
};

inline constexpr int kCdpInterfaceVersion = 3;

// What `kavrin_module_cdp()` returns.
class CdpModule {
 public:
  // Opens a TCP connection to 127.0.0.1 at `port` and closes it at once.
  virtual bool probe(uint16_t port, std::chrono::milliseconds limit) = 0;
  // GET `target` from http://host:port, the whole exchange within `limit`.
  virtual HttpReply http_get(const std::string& host, uint16_t port, const std::string& target,
                             std::chrono::milliseconds limit) = 0;
  // Connects and shakes hands with a ws:// address within `limit`; nullptr with `error` set.
  virtual std::unique_ptr<WebSocketConnection> open_websocket(const std::string& url,
                                                              std::chrono::milliseconds limit,
                                                              std::string& error) = 0;

 protected:
  ~CdpModule() = default;
};

}  // namespace kavrin::desktop
