/*
 * Implements a scripted HTTP model service for tests on top of cpp-httplib. FakeReply builders
 * assemble a list of write, sleep, reset and stall steps. FakeModelServer::Impl::handle records
 * each incoming request and picks a reply: the responder first, then the queue, then the default,
 * else a 500. It then plays the steps either as one sized body or through a chunked content
 * provider. One mutex guards the queue, the recorded requests and the stopping flag, and its
 * condition variable both wakes wait_for_requests and cuts short scripted sleeps when the server
 * is destroyed.
 */
#include "support/fake_model_server.h"

#include <httplib.h>

#include <algorithm>
#include <deque>

namespace kavrin::test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// ---- FakeReply -------------------------------------------------------------------------

FakeReply FakeReply::sse(std::string body) {
  // Status 200, the event-stream type and streamed=true all come from the struct defaults.
  FakeReply r;
  r.steps.push_back(FakeStep{FakeStep::Kind::Write, std::move(body), {}});
  return r;
}

FakeReply FakeReply::json(std::string body, int status) {
  FakeReply r;
  r.status = status;
  r.content_type = "application/json";
  r.streamed = false;
  r.steps.push_back(FakeStep{FakeStep::Kind::Write, std::move(body), {}});
  return r;
}

FakeReply FakeReply::text(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.content_type = "text/plain";
  r.streamed = false;
  r.steps.push_back(FakeStep{FakeStep::Kind::Write, std::move(body), {}});
  return r;
}

FakeReply& FakeReply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Only Write steps are re-cut, and other steps keep their place; n == 0 leaves every step as it
// is. For example, "hello" with n=2 becomes "he", "ll", "o". An empty Write step yields no piece
// at all, because the inner loop never runs.
FakeReply& FakeReply::split_every(size_t n) {
  std::vector<FakeStep> out;
  for (auto& s : steps) {
    if (s.kind != FakeStep::Kind::Write || n == 0) {
      out.push_back(std::move(s));
      continue;
    }
    for (size_t i = 0; i < s.data.size(); i += n)
      out.push_back(FakeStep{FakeStep::Kind::Write, s.data.substr(i, n), {}});
  }
  steps = std::move(out);
  return *this;
}

// Offsets count bytes of all Write pieces joined, and k walks the sorted offsets once across all
// pieces. For example, pieces "abc","def" with offsets {4,1} sort to {1,4} and give
// "a","bc","d","ef". An offset past the body's end is ignored.
FakeReply& FakeReply::split_at(std::vector<size_t> offsets) {
  std::sort(offsets.begin(), offsets.end());
  std::vector<FakeStep> out;
  size_t pos = 0;  // offset of the current piece within the whole body
  size_t k = 0;
  for (auto& s : steps) {
    // Non-Write steps do not advance pos, so offsets stay relative to the written bytes only.
    if (s.kind != FakeStep::Kind::Write) {
      out.push_back(std::move(s));
      continue;
    }
    size_t start = 0;
    while (k < offsets.size() && offsets[k] < pos + s.data.size()) {
      // An offset equal to the current cut (a piece boundary or a duplicate) is consumed without
      // emitting an empty piece.
      if (offsets[k] > pos + start) {
        out.push_back(
            FakeStep{FakeStep::Kind::Write, s.data.substr(start, offsets[k] - pos - start), {}});
        start = offsets[k] - pos;
      }
      ++k;
    }
    out.push_back(FakeStep{FakeStep::Kind::Write, s.data.substr(start), {}});
    pos += s.data.size();
  }
  steps = std::move(out);
  return *this;
}

// A Sleep is inserted only when the previous emitted step is a Write, so W,W,W becomes W,S,W,S,W,
// while steps already separated by a sleep or reset get no extra pause.
FakeReply& FakeReply::pace(std::chrono::milliseconds ms) {
  std::vector<FakeStep> out;
  for (auto& s : steps) {
    if (s.kind == FakeStep::Kind::Write && !out.empty() && out.back().kind == FakeStep::Kind::Write)
      out.push_back(FakeStep{FakeStep::Kind::Sleep, {}, ms});
    out.push_back(std::move(s));
  }
  steps = std::move(out);
  return *this;
}

// A '\r' is inserted before every '\n' regardless of what precedes it, so "data: x\n\n" becomes
// "data: x\r\n\r\n".
FakeReply& FakeReply::crlf() {
  for (auto& s : steps) {
    if (s.kind != FakeStep::Kind::Write) continue;
    std::string t;
    for (char c : s.data) {
      if (c == '\n') t += '\r';
      t += c;
    }
    s.data = std::move(t);
  }
  return *this;
}

FakeReply& FakeReply::then_write(std::string data) {
  steps.push_back(FakeStep{FakeStep::Kind::Write, std::move(data), {}});
  return *this;
}
FakeReply& FakeReply::then_sleep(std::chrono::milliseconds ms) {
  steps.push_back(FakeStep{FakeStep::Kind::Sleep, {}, ms});
  return *this;
}
// Reset and Stall only take effect in the chunked provider, so these two force streamed on; a
// non-streamed reply would send only its joined Write data.
FakeReply& FakeReply::then_reset() {
  streamed = true;
  steps.push_back(FakeStep{FakeStep::Kind::Reset, {}, {}});
  return *this;
}
FakeReply& FakeReply::then_stall() {
  streamed = true;
  steps.push_back(FakeStep{FakeStep::Kind::Stall, {}, {}});
  return *this;
}
FakeReply& FakeReply::delay_headers(std::chrono::milliseconds ms) {
  delay_before_headers = ms;
  return *this;
}

// Both names are lowered byte by byte on every comparison; a header whose value is empty cannot be
// told apart from an absent one.
std::string RecordedRequest::header(const std::string& name) const {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return "";
}

// The null callback and false for exceptions make a malformed body yield a discarded value instead
// of throwing.
Json RecordedRequest::json() const {
  return Json::parse(body, nullptr, false);
}

// ---- server ------------------------------------------------------------------------------

struct FakeModelServer::Impl {
  httplib::Server svr;
  std::thread thread;
  // Mutable so the const accessors requests() and request_count() can lock it.
  mutable std::mutex mu;
  // Notified after each recorded request (for wait_for_requests) and at shutdown (to end sleeps
  // and stalls).
  std::condition_variable cv;
  bool stopping = false;
  std::deque<FakeReply> queue;
  std::optional<FakeReply> fallback;
  FakeModelServer::Responder responder;
  std::vector<RecordedRequest> recorded;

  // Sleeps unless the server stops first; false when stopping.
  bool sleep(std::chrono::milliseconds ms) {
    // wait_for returns the predicate's value, true only when stopping was set. For example, 100 ms
    // passing with no stop gives false from wait_for and true from this function.
    std::unique_lock lk(mu);
    return !cv.wait_for(lk, ms, [&] { return stopping; });
  }

  // The request is recorded before the reply is played, so requests() sees it even while its reply
  // is still sleeping or stalling.
  void handle(const httplib::Request& req, httplib::Response& res) {
    FakeReply reply;
    {
      std::lock_guard lk(mu);
      RecordedRequest r;
      r.method = req.method;
      r.path = req.path;
      for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
      r.body = req.body;
      r.remote_port = req.remote_port;
      std::optional<FakeReply> answered;
      // The responder runs with mu held; a responder that calls enqueue, requests or other locking
      // methods of the server would block on this same non-recursive mutex.
      if (responder) answered = responder(r);
      recorded.push_back(std::move(r));
      if (answered) {
        reply = std::move(*answered);
      } else if (!queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
      } else if (fallback) {
        // The default is copied rather than moved, so it plays again for every later request that
        // finds the queue empty.
        reply = *fallback;
      } else {
        reply = FakeReply::text(500, "no scripted reply");
      }
    }
    cv.notify_all();
    // If the server stops during the delay, the handler returns without setting a status, headers
    // or body.
    if (reply.delay_before_headers.count() > 0 && !sleep(reply.delay_before_headers)) return;
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    // Sleep, Reset and Stall steps are skipped here; only Write data is joined into one body sent
    // with a length.
    if (!reply.streamed) {
      std::string body;
      for (const auto& s : reply.steps)
        if (s.kind == FakeStep::Kind::Write) body += s.data;
      res.set_content(body, reply.content_type);
      return;
    }
    // The steps go into a shared_ptr because the provider lambda is stored in a copyable
    // std::function and runs after handle has returned.
    auto steps = std::make_shared<std::vector<FakeStep>>(std::move(reply.steps));
    res.set_chunked_content_provider(
        reply.content_type, [this, steps](size_t, httplib::DataSink& sink) -> bool {
          for (const auto& s : *steps) {
            switch (s.kind) {
              case FakeStep::Kind::Write:
                if (!s.data.empty() && !sink.write(s.data.data(), s.data.size())) return false;
                break;
              case FakeStep::Kind::Sleep:
                if (!sleep(s.ms)) return false;
                break;
              case FakeStep::Kind::Reset:
                return false;
              case FakeStep::Kind::Stall:
                // Polls every 50 ms until the client has gone away or stop is signalled, then
                // drops the connection.
                while (sink.is_writable() && sleep(50ms)) {
                }
                return false;
            }
          }
          sink.done();
          return true;
        });
  }
};

// Every GET, POST, PUT and DELETE path matches ".*" and goes to handle. The one-second keep-alive
// timeout bounds how long stop waits on an idle connection, and a max count of 1 closes each
// connection after one request.
FakeModelServer::FakeModelServer(bool keep_alive) : impl_(std::make_unique<Impl>()) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->svr.Post(".*", h);
  impl_->svr.Get(".*", h);
  impl_->svr.Put(".*", h);
  impl_->svr.Delete(".*", h);
  impl_->svr.set_keep_alive_timeout(1);
  if (!keep_alive) impl_->svr.set_keep_alive_max_count(1);
  // Binding to any port lets the OS choose a free port, and the chosen number is kept for origin()
  // and base_url().
  port_ = impl_->svr.bind_to_any_port("127.0.0.1");
  // Listening runs on its own thread so the constructor can return to the test.
  impl_->thread = std::thread([this] { impl_->svr.listen_after_bind(); });
  // stop() only works on a running server.
  while (!impl_->svr.is_running()) std::this_thread::sleep_for(1ms);
}

// The stopping flag is set and waiters are notified before stop() and join, so a handler inside a
// scripted sleep or stall returns instead of holding up the join.
FakeModelServer::~FakeModelServer() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->svr.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeModelServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}
std::string FakeModelServer::base_url() const {
  return origin() + "/v1";
}

void FakeModelServer::enqueue(FakeReply reply) {
  std::lock_guard lk(impl_->mu);
  impl_->queue.push_back(std::move(reply));
}

void FakeModelServer::set_responder(Responder responder) {
  std::lock_guard lk(impl_->mu);
  impl_->responder = std::move(responder);
}

void FakeModelServer::set_default(FakeReply reply) {
  std::lock_guard lk(impl_->mu);
  impl_->fallback = std::move(reply);
}

std::vector<RecordedRequest> FakeModelServer::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->recorded;
}

size_t FakeModelServer::request_count() const {
  std::lock_guard lk(impl_->mu);
  return impl_->recorded.size();
}

// The predicate is checked under mu, and handle notifies after each recorded request. The result
// is false when the timeout passes with fewer than n requests.
bool FakeModelServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->recorded.size() >= n; });
}

// Binds a free port and waits until listening starts, because stop() only acts on a running
// server. It then stops, closing the socket, and returns the now-unbound port number.
int unused_local_port() {
  httplib::Server s;
  int port = s.bind_to_any_port("127.0.0.1");
  std::thread t([&] { s.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(1ms);
  s.stop();  // closes the listening socket
  t.join();
  return port;
}

// ---- SSE building blocks -----------------------------------------------------------------

namespace sse {

std::string data(const std::string& payload) {
  return "data: " + payload + "\n\n";
}
std::string done() {
  return "data: [DONE]\n\n";
}

namespace {
// finish_reason is always present, null unless a reason is given; the id and object fields are
// fixed for every chunk.
std::string chunk(Json delta, std::optional<std::string> finish = {}) {
  Json choice = {{"index", 0}, {"delta", std::move(delta)}};
  choice["finish_reason"] = finish ? Json(*finish) : Json(nullptr);
  return Json{
      {"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"choices", Json::array({choice})}}
      .dump();
}
}  // namespace

std::string chat_text(const std::string& text) {
  return chunk({{"content", text}});
}
std::string chat_reasoning(const std::string& text) {
  return chunk({{"reasoning_content", text}});
}

// An id brings type "function" with it. The function object is left out entirely when neither name
// nor arguments is given, so a piece with only an index carries just {"index": i}.
std::string chat_tool_call(size_t index, std::optional<std::string> id,
                           std::optional<std::string> name, std::optional<std::string> arguments) {
  Json tc = {{"index", index}};
  if (id) {
    tc["id"] = *id;
    tc["type"] = "function";
  }
  Json fn = Json::object();
  if (name) fn["name"] = *name;
  if (arguments) fn["arguments"] = *arguments;
  if (!fn.empty()) tc["function"] = fn;
  return chunk({{"tool_calls", Json::array({tc})}});
}

std::string chat_finish(const std::string& reason) {
  return chunk(Json::object(), reason);
}

// total_tokens is the sum of the two counts (10 and 5 give 15). The cache fields appear only when
// given, and choices is an empty array.
std::string chat_usage(uint64_t prompt, uint64_t completion, std::optional<uint64_t> cache_hit,
                       std::optional<uint64_t> cache_miss) {
  Json u = {{"prompt_tokens", prompt},
            {"completion_tokens", completion},
            {"total_tokens", prompt + completion}};
  if (cache_hit) u["prompt_cache_hit_tokens"] = *cache_hit;
  if (cache_miss) u["prompt_cache_miss_tokens"] = *cache_miss;
  return Json{{"id", "chatcmpl-1"}, {"choices", Json::array()}, {"usage", u}}.dump();
}

// Order is the text chunks, the finish chunk, the usage chunk if any, and then [DONE].
std::string chat_text_reply(const std::vector<std::string>& pieces,
                            std::optional<std::pair<uint64_t, uint64_t>> usage) {
  std::string out;
  for (const auto& p : pieces) out += data(chat_text(p));
  out += data(chat_finish("stop"));
  if (usage) out += data(chat_usage(usage->first, usage->second));
  out += done();
  return out;
}

// UTF-8 continuation bytes have the form 10xxxxxx, so the cut moves left past them. For example,
// the four bytes '"', 0xC3, 0xA9, '"' (a quoted é) cut at 2 land on 0xA9 and move to 1, giving '"'
// and 'é"'.
std::string chat_tool_call_reply(const std::string& id, const std::string& name,
                                 const std::string& arguments) {
  size_t half = arguments.size() / 2;
  // The cut falls between characters: each piece must be valid UTF-8 on its own.
  while (half > 0 && (static_cast<unsigned char>(arguments[half]) & 0xC0) == 0x80) --half;
  std::string out;
  out += data(chat_tool_call(0, id, name, arguments.substr(0, half)));
  out += data(chat_tool_call(0, std::nullopt, std::nullopt, arguments.substr(half)));
  out += data(chat_finish("tool_calls"));
  out += done();
  return out;
}

// Each call's first piece carries its id, name and the first size/2 bytes of arguments; its second
// piece carries only the index and the rest. The optional text comes as one chunk before all
// calls.
std::string chat_tool_calls_reply(const std::vector<ToolCallSpec>& calls,
                                  const std::string& text_before) {
  std::string out;
  if (!text_before.empty()) out += data(chat_text(text_before));
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    size_t half = c.arguments.size() / 2;
    out += data(chat_tool_call(i, c.id, c.name, c.arguments.substr(0, half)));
    out += data(chat_tool_call(i, std::nullopt, std::nullopt, c.arguments.substr(half)));
  }
  out += data(chat_finish("tool_calls"));
  out += done();
  return out;
}

std::string responses_text_delta(const std::string& text) {
  return Json{{"type", "response.output_text.delta"}, {"item_id", "msg_1"}, {"delta", text}}.dump();
}
std::string responses_reasoning_delta(const std::string& text) {
  return Json{
      {"type", "response.reasoning_summary_text.delta"}, {"item_id", "rs_1"}, {"delta", text}}
      .dump();
}
std::string responses_arguments_delta(const std::string& item_id, const std::string& delta) {
  return Json{
      {"type", "response.function_call_arguments.delta"}, {"item_id", item_id}, {"delta", delta}}
      .dump();
}
std::string responses_function_call_done(const std::string& item_id, const std::string& call_id,
                                         const std::string& name,
                                         std::optional<std::string> arguments) {
  Json item = {{"type", "function_call"}, {"id", item_id}, {"call_id", call_id}, {"name", name}};
  if (arguments) item["arguments"] = *arguments;
  return Json{{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}}.dump();
}
// The usage object is present only when input_tokens is given, and it is absent with the defaults.
std::string responses_completed(std::optional<uint64_t> input_tokens, uint64_t output_tokens,
                                uint64_t cached_tokens) {
  Json resp = {{"id", "resp_1"}, {"status", "completed"}};
  if (input_tokens) {
    resp["usage"] = {{"input_tokens", *input_tokens},
                     {"output_tokens", output_tokens},
                     {"input_tokens_details", {{"cached_tokens", cached_tokens}}}};
  }
  return Json{{"type", "response.completed"}, {"response", resp}}.dump();
}
std::string responses_failed() {
  return Json{{"type", "response.failed"}, {"response", {{"error", {{"message", "boom"}}}}}}.dump();
}

// The completed event carries fixed usage of 10 input, 5 output and 0 cached tokens.
std::string responses_text_reply(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += data(responses_text_delta(p));
  out += data(responses_completed(10, 5, 0));
  return out;
}

// The whole argument string goes in one delta under item id "fc_1", and the done event omits
// arguments.
std::string responses_tool_call_reply(const std::string& call_id, const std::string& name,
                                      const std::string& arguments) {
  std::string out;
  out += data(responses_arguments_delta("fc_1", arguments));
  out += data(responses_function_call_done("fc_1", call_id, name, std::nullopt));
  out += data(responses_completed(10, 5, 0));
  return out;
}

std::string chat_completion_json(const std::string& content) {
  return Json{{"id", "chatcmpl-1"},
              {"choices", Json::array({{{"index", 0},
                                        {"message", {{"role", "assistant"}, {"content", content}}},
                                        {"finish_reason", "stop"}}})}}
      .dump();
}

std::string responses_completion_json(const std::string& output_text) {
  return Json{{"id", "resp_1"}, {"output_text", output_text}}.dump();
}

}  // namespace sse
}  // namespace kavrin::test
