// An in-process, scripted model service on 127.0.0.1 for tests: it answers each request with
// the next scripted FakeReply (Chat Completions or Responses SSE bodies, JSON documents, error
// statuses), can cut the body at any byte, pace it, reset the connection mid-body or stall,
// and records every request it received.
//
//   test::FakeModelServer server;                          // listens on a free port
//   server.enqueue(test::FakeReply::sse(test::sse::chat_text_reply({"Hel", "lo"})));
//   server.enqueue(test::FakeReply::text(429, "slow down").header("Retry-After", "7"));
//   request.base_url = server.base_url();                  // "http://127.0.0.1:PORT/v1"
//   ... run the request ...
//   auto reqs = server.requests();                         // path, headers, body of each
//   EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
//
// Body building blocks are in namespace test::sse (Chat Completions chunks and Responses
// events as SSE "data:" lines). Without a scripted reply the server answers 500 with the body
// "no scripted reply".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kavrin::test {

// One step of delivering a reply body.
struct FakeStep {
  enum class Kind { Write, Sleep, Reset, Stall };
  Kind kind = Kind::Write;
  std::string data;                 // Write: bytes sent (and flushed) as one piece
  std::chrono::milliseconds ms{0};  // Sleep: pause before the next step
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "text/event-stream";
  std::vector<FakeStep> steps;
  // Held back before the status line is sent (a stall before the headers).
  std::chrono::milliseconds delay_before_headers{0};
  // Streamed replies use chunked transfer encoding; false sends one body with a length.
  bool streamed = true;

  // 200, text/event-stream, the body in one piece.
  static FakeReply sse(std::string body);
  // A whole JSON document (Content-Length), for non-streaming completions.
  static FakeReply json(std::string body, int status = 200);
  // Any status with a plain-text body (Content-Length).
  static FakeReply text(int status, std::string body);

  FakeReply& header(std::string name, std::string value);
  // Re-cuts every written piece into pieces of at most `n` bytes.
  FakeReply& split_every(size_t n);
  // Cuts the body (all written pieces joined) at these byte offsets.
  FakeReply& split_at(std::vector<size_t> offsets);
  // Inserts a pause between every two written pieces.
  FakeReply& pace(std::chrono::milliseconds ms);
  // Turns every "\n" of the written pieces into "\r\n".
  FakeReply& crlf();
  FakeReply& then_write(std::string data);
  FakeReply& then_sleep(std::chrono::milliseconds ms);
  // Drops the connection without finishing the body (a transport error for the client).
  FakeReply& then_reset();
  // Sends nothing more until the client goes away or the server stops.
  FakeReply& then_stall();
  FakeReply& delay_headers(std::chrono::milliseconds ms);
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remote_port = 0;  // the client's port: equal ports mean a reused connection
  // The first header of that name, compared without regard to case ("" when absent).
  std::string header(const std::string& name) const;
  nlohmann::json json() const;  // the body parsed (discarded value when it is no JSON)
};

class FakeModelServer {
 public:
  // Without keep-alive every request gets its own connection, so the server stops at once
  // when the test ends; with it, connections are reused and stopping may wait up to 1 s.
  explicit FakeModelServer(bool keep_alive = false);
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/v1": append "/chat/completions" or "/responses".
  std::string base_url() const;
  // "http://127.0.0.1:PORT".
  std::string origin() const;

  // Replies are played in order, one per request (any method, any path).
  void enqueue(FakeReply reply);
  // Played whenever the queue is empty.
  void set_default(FakeReply reply);
  // Asked first for every request (under the server's lock: keep it short); a reply it gives
  // is played instead of the queue's.
  using Responder = std::function<std::optional<FakeReply>(const RecordedRequest&)>;
  void set_responder(Responder responder);

  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // Waits until at least `n` requests arrived.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A closed port on 127.0.0.1 (bound once, then released), for connection-refused cases.
int unused_local_port();

namespace sse {
// "data: <payload>\n\n"
std::string data(const std::string& payload);
// "data: [DONE]\n\n"
std::string done();

// Chat Completions chunk payloads (JSON text of one "data:" line).
std::string chat_text(const std::string& text);
std::string chat_reasoning(const std::string& text);
// A tool-call piece; absent parts are left out.
std::string chat_tool_call(size_t index, std::optional<std::string> id,
                           std::optional<std::string> name, std::optional<std::string> arguments);
std::string chat_finish(const std::string& reason);
std::string chat_usage(uint64_t prompt, uint64_t completion, std::optional<uint64_t> cache_hit = {},
                       std::optional<uint64_t> cache_miss = {});

// Whole SSE bodies: the pieces as text deltas, finish "stop", an optional usage chunk, [DONE].
std::string chat_text_reply(const std::vector<std::string>& pieces,
                            std::optional<std::pair<uint64_t, uint64_t>> usage = {});
// Several tool calls in one turn (index i for the i-th), finish "tool_calls", [DONE].
struct ToolCallSpec {
  std::string id;
  std::string name;
  std::string arguments;
};
std::string chat_tool_calls_reply(const std::vector<ToolCallSpec>& calls,
                                  const std::string& text_before = "");
// One tool call (arguments sent in two halves), finish "tool_calls", [DONE].
std::string chat_tool_call_reply(const std::string& id, const std::string& name,
                                 const std::string& arguments);

// Responses event payloads.
std::string responses_text_delta(const std::string& text);
std::string responses_reasoning_delta(const std::string& text);
std::string responses_arguments_delta(const std::string& item_id, const std::string& delta);
std::string responses_function_call_done(const std::string& item_id, const std::string& call_id,
                                         const std::string& name,
                                         std::optional<std::string> arguments);
std::string responses_completed(std::optional<uint64_t> input_tokens = {},
                                uint64_t output_tokens = 0, uint64_t cached_tokens = 0);
std::string responses_failed();
// Whole Responses bodies ending with "response.completed" (no [DONE]).
std::string responses_text_reply(const std::vector<std::string>& pieces);
std::string responses_tool_call_reply(const std::string& call_id, const std::string& name,
                                      const std::string& arguments);

// Non-streaming completion documents.
std::string chat_completion_json(const std::string& content);
std::string responses_completion_json(const std::string& output_text);
}  // namespace sse

}  // namespace kavrin::test
