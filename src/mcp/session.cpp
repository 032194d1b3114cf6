/*
 * Runs JSON-RPC requests over an owned transport. request sends a message with a fresh id, then
 * loops on receive. Each pass checks the deadline and the cancel check, answers server requests
 * through answer_server_request, and skips notifications and stray answers until the answer with
 * its own id arrives. On a timeout or cancellation, notify sends notifications/cancelled before
 * the error is returned. close and the destructor close the transport once.
 */
#include "mcp/session.h"

#include "base/log.h"

namespace kavrin::mcp {

namespace {

// With a cancel check present, each wait lasts at most this long, so a cancellation is seen within
// about 50 ms.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

std::string ms_text(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

std::string error_answer_text(const base::Json& err) {
  if (!err.is_object()) return "MCP error: " + base::dump_json(err);
  std::string code = "?";
  // The code is dumped as JSON, so -32601 becomes "-32601". A missing or non-numeric code stays
  // "?", and a missing message stays empty.
  if (auto it = err.find("code"); it != err.end() && it->is_number()) code = base::dump_json(*it);
  std::string message;
  if (auto it = err.find("message"); it != err.end() && it->is_string()) message = *it;
  return "MCP error " + code + ": " + message;
}

}  // namespace

McpSession::McpSession(std::unique_ptr<McpTransport> transport)
    : transport_(std::move(transport)) {}

McpSession::~McpSession() {
  close();
}

void McpSession::close() {
  if (closed_) return;
  closed_ = true;
  transport_->close();
}

base::Result<void> McpSession::notify(const std::string& method, base::Json params,
                                      Clock::time_point deadline) {
  base::Json msg = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) msg["params"] = std::move(params);
  return transport_->send(msg, deadline);
}

void McpSession::answer_server_request(const base::Json& msg, Clock::time_point deadline) {
  // The server's own id is echoed as it is, whatever its type, so the server can match the reply.
  base::Json reply = {{"jsonrpc", "2.0"}, {"id", msg["id"]}};
  const auto& method = msg["method"];
  if (method.is_string() && method.get_ref<const std::string&>() == "ping") {
    reply["result"] = base::Json::object();
  } else {
    reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
  }
  auto r = transport_->send(reply, deadline);
  if (!r.ok())
    KLOG_DEBUG("kavrin::mcp_protocol", "answer to a server request not sent",
               {"error", r.error().message()});
}

base::Result<base::Json> McpSession::request(const std::string& method, base::Json params,
                                             Clock::time_point deadline,
                                             const std::function<bool()>& cancelled) {
  if (closed_) return base::Error("connection closed");
  const auto started = Clock::now();
  // Ids start at 1 and grow by one per request, so an answer to an earlier, abandoned request
  // never matches.
  const int64_t id = ++next_id_;
  base::Json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) msg["params"] = std::move(params);
  KV_TRY_VOID(transport_->send(msg, deadline));

  // The notice gets its own 200 ms deadline because the request's deadline may already be past.
  // Its failure is ignored.
  auto give_up = [&](const std::string& reason) {
    // Tell the server to stop working on it; the connection ends right after anyway.
    (void)notify("notifications/cancelled", {{"requestId", id}, {"reason", reason}},
                 Clock::now() + std::chrono::milliseconds(200));
  };

  while (true) {
    auto now = Clock::now();
    if (now >= deadline) {
      give_up("timeout");
      // The time reported is the span from the start of this call to the deadline. A 30000 ms
      // limit gives "request timed out after 30000 ms" or close to it.
      return base::Error("request timed out after " + ms_text(deadline - started));
    }
    if (cancelled && cancelled()) {
      give_up("cancelled");
      return base::Error("request cancelled");
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (cancelled) left = std::min(left, std::chrono::milliseconds(kCancelPoll));
    Inbound in;
    // A remaining time under 1 ms still waits 1 ms rather than zero. When nothing arrives, the
    // loop goes back to the deadline and cancel checks.
    if (!transport_->receive(in, std::max(left, std::chrono::milliseconds(1)))) continue;
    if (in.kind == Inbound::Kind::Closed) return base::Error(in.reason);

    const base::Json& m = in.message;
    auto method_it = m.find("method");
    auto id_it = m.find("id");
    if (method_it != m.end()) {
      // A method with a non-null id is a server request and is answered under this request's
      // deadline. Without an id it is a notification. Both go on waiting.
      if (id_it != m.end() && !id_it->is_null()) answer_server_request(m, deadline);
      continue;  // a notification
    }
    if (id_it == m.end() || !id_it->is_number_integer() || id_it->get<int64_t>() != id)
      continue;  // an answer to something we no longer wait for
    // When an answer carries both error and result, the error wins.
    if (auto e = m.find("error"); e != m.end()) return base::Error(error_answer_text(*e));
    if (auto r = m.find("result"); r != m.end()) return *r;
    return base::Error("the server's answer has neither result nor error");
  }
}

}  // namespace kavrin::mcp
